// The JSON string encoding of --json: a table of byte strings with their exact JSON text, and
// round trips of the table and of random byte strings through a decoder written from the rule
// that dist/symscan-json.schema.json documents (KEY_bytes from hex when present, else KEY in
// UTF-8).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tools/json-string.h"

namespace {

// Decodes one JSON string (with its quotes) of the encoder's output into UTF-8; sets `ok` false
// on anything that is not a well-formed JSON string.
std::string decode_json_string(const std::string& json, bool& ok) {
  // A JSON string starts and ends with a quote, so anything shorter than two bytes is rejected.
  ok = json.size() >= 2 && json.front() == '"' && json.back() == '"';
  std::string out;
  // The loop covers only the bytes between the quotes and stops at the first error.
  for (std::size_t i = 1; ok && i + 1 < json.size(); ++i) {
    auto c = static_cast<unsigned char>(json[i]);
    // JSON allows no raw control byte and no bare quote inside a string.
    if (c < 0x20 || c == '"') {
      ok = false;
      break;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    // The byte after a backslash picks the escape and the index moves past it.
    char e = json[++i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // The four hex digits after u give the code point; since that is at most 0xFFFF and
        // surrogates are rejected, one to three UTF-8 bytes are enough.
        unsigned cp = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDFFF) ok = false;  // the encoder never splits a character
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      // Any other escape letter is not valid JSON.
      default: ok = false;
    }
  }
  return out;
}

// Starts after the opening quote and reads one byte per two hex digits; i + 2 < size stops before
// the closing quote. A quote, 41ff and a quote give the bytes 0x41 and 0xFF.
std::string unhex(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 1; i + 2 < quoted.size(); i += 2)
    out += static_cast<char>(std::stoul(quoted.substr(i, 2), nullptr, 16));
  return out;
}

// ASCII bytes pass at once; any other byte must start a sequence that utf8_sequence_length
// accepts, and a result of 0 means the text is not UTF-8.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// replaced receives append_json_string's result, which is true in every row that expects U+FFFD.
std::string encode(const std::string& text, bool* replaced = nullptr) {
  json_buffer out;
  bool r = append_json_string(out, text.data(), text.size());
  if (replaced) *replaced = r;
  return std::string(out.data(), out.size());
}

// The bytes a field stands for, by the documented rule, from the output of
// append_json_text_field(out, "k", text).
std::string decode_field(const std::string& field, bool& ok) {
  // ,"k":"..." optionally followed by ,"k_bytes":"..."
  const std::string bytes_key = ",\"k_bytes\":";
  // The five characters before the text value are the comma, the quoted k and the colon. The
  // optional bytes field, if present, marks where the text value ends.
  std::size_t at = field.find(bytes_key);
  // Starting at 5 skips the comma, the quoted k and the colon; the length at - 5 stops just before
  // the bytes key.
  std::string text_part = field.substr(5, at == std::string::npos ? std::string::npos : at - 5);
  std::string decoded = decode_json_string(text_part, ok);
  if (at == std::string::npos) return decoded;
  // The text holds U+FFFD where bytes were not UTF-8.
  if (decoded.find("\xef\xbf\xbd") == std::string::npos) ok = false;
  // The bytes field's hex is the exact input, so it wins over the text.
  return unhex(field.substr(at + bytes_key.size()));
}

// replaced is the value append_json_string must return: true exactly when some input byte was
// replaced with U+FFFD.
struct encoding_case {
  const char* label;
  std::string input;
  std::string json;
  bool replaced;
};

class JsonStringEncoding : public testing::TestWithParam<encoding_case> {};

// Compares the exact JSON text, quotes included, and the replacement flag.
TEST_P(JsonStringEncoding, WritesTheDocumentedText) {
  const encoding_case& c = GetParam();
  bool replaced = false;
  EXPECT_EQ(encode(c.input, &replaced), c.json);
  EXPECT_EQ(replaced, c.replaced);
}

// Whatever the input, the field must decode back to it, be well-formed JSON, and be valid UTF-8 as
// a whole.
TEST_P(JsonStringEncoding, RoundTripsThroughTheField) {
  const encoding_case& c = GetParam();
  json_buffer out;
  append_json_text_field(out, "k", c.input.data(), c.input.size());
  std::string field(out.data(), out.size());
  bool ok = false;
  EXPECT_EQ(decode_field(field, ok), c.input) << field;
  EXPECT_TRUE(ok) << field;
  EXPECT_TRUE(valid_utf8(field)) << field;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStringEncoding,
    testing::Values(
        encoding_case{"Empty", "", "\"\"", false},
        encoding_case{"Plain", "main", "\"main\"", false},
        encoding_case{"Quote", "a\"b", "\"a\\\"b\"", false},
        encoding_case{"Backslash", "a\\b", "\"a\\\\b\"", false},
        encoding_case{"QuoteBackslashMix", "\\\"\\\\\"", "\"\\\\\\\"\\\\\\\\\\\"\"", false},
        encoding_case{"Slash", "a/b", "\"a/b\"", false},
        encoding_case{"Tab", "a\tb", "\"a\\tb\"", false},
        encoding_case{"Newline", "a\nb", "\"a\\nb\"", false},
        encoding_case{"CarriageReturn", "\r", "\"\\r\"", false},
        encoding_case{"Backspace", "\b", "\"\\b\"", false},
        encoding_case{"FormFeed", "\f", "\"\\f\"", false},
        encoding_case{"ControlA", "\x01", "\"\\u0001\"", false},
        encoding_case{"Escape", "\x1b[0m", "\"\\u001b[0m\"", false},
        encoding_case{"Unit31", "\x1f", "\"\\u001f\"", false},
        encoding_case{"Delete", "del\x7f", "\"del\\u007f\"", false},
        encoding_case{"NulInside", std::string("a\0b", 3), "\"a\\u0000b\"", false},
        encoding_case{"TwoByte", "caf\xc3\xa9", "\"caf\xc3\xa9\"", false},
        encoding_case{"ThreeByte", "euro\xe2\x82\xac", "\"euro\xe2\x82\xac\"", false},
        encoding_case{"FourByte", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", false},
        encoding_case{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", false},
        encoding_case{"ReplacementCharacterItself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"", false},
        encoding_case{"C1Control", "\xc2\x85", "\"\\u0085\"", false},
        encoding_case{"C1Last", "\xc2\x9f", "\"\\u009f\"", false},
        encoding_case{"NoBreakSpaceIsNoControl", "\xc2\xa0", "\"\xc2\xa0\"", false},
        encoding_case{"LoneContinuation", "\x80", "\"\\ufffd\"", true},
        encoding_case{"LoneLeadThenLetter",
                      "lone\xc3"
                      "A",
                      "\"lone\\ufffdA\"", true},
        encoding_case{"LeadAtEnd", "x\xc3", "\"x\\ufffd\"", true},
        encoding_case{"TruncatedThree", "\xe2\x82", "\"\\ufffd\\ufffd\"", true},
        encoding_case{"TruncatedFour", "\xf0\x9f\x98", "\"\\ufffd\\ufffd\\ufffd\"", true},
        encoding_case{"OverlongTwo", "\xc0\x80", "\"\\ufffd\\ufffd\"", true},
        encoding_case{"OverlongC1", "\xc1\xbf", "\"\\ufffd\\ufffd\"", true},
        encoding_case{"OverlongThree", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"", true},
        encoding_case{"OverlongFour", "\xf0\x8f\xbf\xbf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", true},
        encoding_case{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", true},
        encoding_case{"AboveUnicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", true},
        encoding_case{"LeadF5", "\xf5\x80", "\"\\ufffd\\ufffd\"", true},
        encoding_case{"ByteFF", "\xff", "\"\\ufffd\"", true},
        encoding_case{"InvalidThenControl", "\xff\n", "\"\\ufffd\\n\"", true},
        encoding_case{"InvalidBetweenValid", "\xc3\xa9\xff\xc3\xa9", "\"\xc3\xa9\\ufffd\xc3\xa9\"",
                      true},
        encoding_case{"LongInvalid", repeat("\xff", 5000), "\"" + repeat("\\ufffd", 5000) + "\"",
                      true},
        encoding_case{"LongPlain", repeat("n", 100000), "\"" + repeat("n", 100000) + "\"", false}),
    [](const testing::TestParamInfo<encoding_case>& info) {
      return std::string(info.param.label);
    });

// 20000 inputs of 0 to 11 bytes from a fixed seed; each byte has one chance in four of being any
// byte and otherwise comes from the pool.
TEST(JsonString, RandomBytesRoundTrip) {
  std::mt19937 rng(25);
  // Bytes drawn mostly from the interesting ranges: controls, ASCII, continuations, leads.
  const unsigned char pool[] = {0x00, 0x01, 0x09, 0x0a, 0x1f, 0x22, 0x2f, 0x41, 0x5c,
                                0x7f, 0x80, 0x85, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xc3,
                                0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) {
      unsigned pick = rng() % 4;
      input += static_cast<char>(pick == 0 ? rng() % 256 : pool[rng() % sizeof pool]);
    }
    json_buffer out;
    append_json_text_field(out, "k", input.data(), input.size());
    std::string field(out.data(), out.size());
    bool ok = false;
    ASSERT_EQ(decode_field(field, ok), input) << field;
    ASSERT_TRUE(ok) << field;
    ASSERT_TRUE(valid_utf8(field)) << field;
    // The bytes field must appear exactly when the input is not valid UTF-8, so valid input, even
    // valid input holding U+FFFD itself, keeps one field.
    ASSERT_EQ(field.find("_bytes") != std::string::npos, !valid_utf8(input)) << field;
  }
}

// A null text gives the JSON literal null, not an empty string.
TEST(JsonString, NullTextIsNull) {
  json_buffer out;
  append_json_text_field(out, "version", nullptr);
  EXPECT_EQ(std::string(out.data(), out.size()), ",\"version\":null");
}

// Both integer extremes print in full decimal. Hex numbers become quoted strings with 0x,
// zero-padded to the given digit count, so 0x1000 with 8 digits gives 0x00001000.
TEST(JsonString, NumbersAndHex) {
  json_buffer out;
  append_json_unsigned(out, UINT64_MAX);
  out.push(' ');
  append_json_signed(out, INT64_MIN);
  out.push(' ');
  append_json_hex_number(out, 0x1000, 8);
  out.push(' ');
  append_json_hex_number(out, UINT64_MAX, 16);
  EXPECT_EQ(std::string(out.data(), out.size()),
            "18446744073709551615 -9223372036854775808 \"0x00001000\" \"0xffffffffffffffff\"");
}

// A thousand appends force the buffer to grow many times, and each earlier byte must survive;
// clear empties it.
TEST(JsonString, BufferKeepsEarlierBytesWhenItGrows) {
  json_buffer out;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string piece = "piece" + std::to_string(i);
    out.append(piece.data(), piece.size());
    expected += piece;
  }
  EXPECT_EQ(std::string(out.data(), out.size()), expected);
  out.clear();
  EXPECT_EQ(out.size(), 0u);
}

}  // namespace
