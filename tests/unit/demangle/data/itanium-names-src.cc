// Source whose mangled names feed the demangler tests: templates, packs, lambdas, operators,
// ABI tags, local classes, conversion operators, member pointers, decltype, concepts.
#include <cstddef>
#include <utility>

namespace ns {
// Because the namespace is inline, use_everything can name ns::tagged directly, while the
// declarations inside still belong to inl.
inline namespace inl __attribute__((abi_tag("v2"))) {
struct tagged {
  int f();
};
// Defined outside the class, so tagged::f is not an inline function and is emitted even if nothing
// calls it.
int tagged::f() { return 1; }
}  // namespace inl

// box collects member operators, conversions, cv- and ref-qualified members and a destructor on
// one class template, so each member's name carries the arguments of the box<int, 3> that
// use_everything instantiates.
template <typename T, int N>
struct box {
  T items[N];
  T& operator[](std::size_t i) { return items[i]; }
  // Differs from the overload above only in the const on the member; use_everything reaches it
  // through the const reference cb.
  const T& operator[](std::size_t i) const { return items[i]; }
  box& operator+=(const box&) { return *this; }
  bool operator==(const box&) const { return true; }
  auto operator<=>(const box&) const = default;
  explicit operator bool() const { return true; }
  // U is deduced from the conversion target, so `char* cp = b` in use_everything instantiates U =
  // char; the compiler sample prints it as "operator char*<char>() const".
  template <typename U>
  operator U*() const { return nullptr; }
  void operator()(int, ...) {}
  T* begin() { return items; }
  static box make() { return box(); }
  template <typename U>
  U convert(U u) const { return u; }
  void cv() const volatile {}
  // Callable only on an lvalue; rref below is callable only on an rvalue, which is why
  // use_everything calls it on a temporary box.
  void lref() & {}
  void rref() && {}
  ~box() {}
};

// Forwarding references: for the call pack(i, 1, 2.0, 'c', b) the lvalues deduce as int& and
// box<int, 3>& and the rest as plain types, as the sample "pack<int&, int, double, char,
// ns::box<int, 3>&>" shows.
template <typename... Ts>
void pack(Ts&&...) {}

// The return type depends on the parameter, so the expression t + 1 becomes part of the name; the
// sample prints it as "decltype ({parm#1}+(1))".
template <typename T>
auto trailing(T t) -> decltype(t + 1) { return t + 1; }

template <typename T>
concept small = sizeof(T) <= 8;

template <small T>
T constrained(T t) { return t; }

// The same check as constrained, written as a requires-clause; the call with 5L makes T long.
template <typename T>
  requires small<T>
T required(T t) { return t; }

struct S {
  int member;
  int method(int) const { return 0; }
  void* operator new(std::size_t n);
  void operator delete(void*);
  void* operator new[](std::size_t n);
  void operator delete[](void*);
  S operator-() const { return *this; }
  S operator++(int) { return *this; }
  S& operator++() { return *this; }
  S& operator<<=(int) { return *this; }
  int operator->*(int) { return 0; }
  bool operator!() const { return false; }
  S() = default;
  S(const S&) = default;
  S(S&&) = default;
  S& operator=(S&&) = default;
  S& operator=(const S&) = default;
};
// Calling the global ::operator new explicitly keeps the class-specific operator from finding
// itself by name.
void* S::operator new(std::size_t n) { return ::operator new(n); }
void S::operator delete(void* p) { ::operator delete(p); }
void* S::operator new[](std::size_t n) { return ::operator new(n); }
void S::operator delete[](void* p) { ::operator delete(p); }

int take_member_pointer(int S::*, int (S::*)(int) const) { return 0; }
// The third parameter is a pointer to a function taking int and returning a pointer to int[3]; the
// sample prints it as int (*(*)(int)) [3].
int take_function_pointer(int (*)(int, double), void (&)(char), int (*(*)(int))[3]) { return 0; }
int take_arrays(int (&)[4], int (*)[2][3], const volatile int*) { return 0; }
void take_rvalue(S&&, const S&, S*&, S* const*) {}
// One parameter per builtin type, so every builtin type's code appears in a single symbol.
void take_builtins(bool, char, signed char, unsigned char, short, unsigned short, int, unsigned,
                   long, unsigned long, long long, unsigned long long, float, double,
                   long double, wchar_t, char8_t, char16_t, char32_t, decltype(nullptr),
                   __int128, unsigned __int128) {}
void take_complex(_Complex double, _Complex float) {}
typedef int vec4 __attribute__((vector_size(16)));
void take_vector(vec4) {}

template <template <typename, int> class C>
int tpl_tpl(C<int, 2>&) { return 0; }

// A fold over the pack: sum<1, 2, 3> evaluates 1 + (2 + (3 + 0)) = 6.
template <int... Ns>
int sum() { return (Ns + ... + 0); }

template <typename... Ts>
std::size_t count() { return sizeof...(Ts); }

// use_everything instantiates this with 42 and 'c', two arguments that differ in type as well as
// in value.
template <auto V>
int value() { return V; }

// U defaults to T, so pair_like<int>::inner<char> is a member template of pair_like<int, int>.
template <typename T, typename U = T>
struct pair_like {
  template <typename V>
  struct inner {
    static void run() {}
  };
};

enum class color { red, green };
template <color C>
int colored() { return 0; }

struct with_default_args {
  // The lambda belongs to the default argument's scope; the sample prints it as "{default
  // arg#1}::{lambda()#1}".
  void f(int a = [] { return 3; }()) {}
};

int local_classes() {
  struct local {
    int g() {
      struct deeper {
        int h() { return 2; }
      };
      return deeper().h();
    }
  };
  // counter has static storage, so l2 reads it without capturing anything.
  static int counter = 0;
  auto l1 = [](int x) { return x + 1; };
  // Generic lambda: it is called with 2 and 2.5, which gives one call operator for int and one for
  // double.
  auto l2 = [&](auto y) { return y + counter; };
  // The third lambda in this function; the sample prints its call operator as "{lambda(auto:1,
  // int)#3}::operator()<int>(int, int)".
  auto l3 = []<typename T>(T t, int) { return t; };
  return local().g() + l1(1) + l2(2) + l3(3, 0) + l2(2.5);
}

namespace {
// The unnamed namespace gives internal linkage; the sample prints it as "ns::(anonymous
// namespace)::anonymous_function(int)".
int anonymous_function(int) { return 7; }
struct anon_struct {
  void run() {}
};
}  // namespace

thread_local int tls_counter = 0;
inline int& inline_static() {
  static int s = 0;
  return s;
}

struct base1 { virtual ~base1() {} virtual int v() { return 1; } };
struct base2 { virtual ~base2() {} virtual base2* cov() { return this; } };
// base2 sits after base1 in derived, so overriding base2::cov needs thunks that adjust this and
// also the covariant derived* it returns.
struct derived : base1, base2 {
  int v() override { return 2; }
  derived* cov() override { return this; }
};
struct vbase { virtual ~vbase() {} virtual void vf() {} };
// The virtual base makes vderived's overrides reachable through virtual thunks, as in the sample
// "virtual thunk to ns::vderived::~vderived()".
struct vderived : virtual vbase { void vf() override {} };

template <typename T>
struct wrapper {
  T value;
  template <typename U>
  wrapper(U&& u) : value(static_cast<T>(u)) {}
};

template <typename T>
decltype(auto) forward_it(T&& t) { return std::forward<T>(t); }

template <typename T, std::size_t N>
constexpr std::size_t array_size(T (&)[N]) { return N; }

template <typename T>
void noexcept_fn(T) noexcept(sizeof(T) > 2) {}

void takes_noexcept_pointer(void (*)() noexcept) {}

struct struct_nttp { int a; };
// A class-type non-type parameter; the sample prints the argument as "ns::struct_nttp{5}".
template <struct_nttp V>
int with_class_nttp() { return V.a; }

}  // namespace ns

// extern "C" gives this function an unmangled name.
extern "C" int c_function(int) { return 0; }

// Each call instantiates or uses a declaration above, so the symbols named in the tests are
// emitted.
int use_everything() {
  ns::tagged t;
  ns::box<int, 3> b{};
  const ns::box<int, 3>& cb = b;
  b[0] = cb[1];
  b += b;
  bool eq = b == b;
  (void)(b <=> b);
  bool bb = static_cast<bool>(b);
  char* cp = b;
  b(1, 2.0, "x");
  b.begin();
  ns::box<int, 3>::make();
  b.convert(1.5);
  b.cv();
  b.lref();
  ns::box<int, 3>().rref();
  int i = 0;
  ns::pack(i, 1, 2.0, 'c', b);
  ns::pack();
  ns::trailing(3);
  ns::constrained(4);
  ns::required(5L);
  ns::S s;
  s.method(1);
  ns::S* ps = new ns::S;
  delete ps;
  ns::S* pa = new ns::S[2];
  delete[] pa;
  -s;
  s++;
  ++s;
  s <<= 1;
  s->*1;
  !s;
  s = ns::S();
  s = s;
  ns::take_member_pointer(&ns::S::member, &ns::S::method);
  ns::take_function_pointer(nullptr, *reinterpret_cast<void (*)(char)>(0), nullptr);
  int arr[4];
  ns::take_arrays(arr, nullptr, nullptr);
  ns::S* sp = nullptr;
  ns::take_rvalue(ns::S(), s, sp, nullptr);
  ns::take_builtins(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0);
  ns::take_complex(0, 0);
  ns::take_vector(ns::vec4{});
  ns::tpl_tpl(*reinterpret_cast<ns::box<int, 2>*>(0));
  ns::sum<1, 2, 3>();
  ns::count<int, char>();
  ns::value<42>();
  ns::value<'c'>();
  ns::pair_like<int>::inner<char>::run();
  ns::colored<ns::color::green>();
  ns::with_default_args().f();
  ns::local_classes();
  ns::anonymous_function(1);
  ns::anon_struct().run();
  ns::tls_counter++;
  ns::inline_static()++;
  ns::derived d;
  d.v();
  d.cov();
  ns::vderived vd;
  vd.vf();
  ns::wrapper<long> w(3);
  ns::forward_it(i);
  ns::array_size(arr);
  ns::noexcept_fn(1);
  ns::noexcept_fn('c');
  ns::takes_noexcept_pointer(nullptr);
  ns::with_class_nttp<ns::struct_nttp{5}>();
  return eq + bb + (cp != nullptr) + t.f();
}
