// Source of the module's own names in d-names.txt: templates with type, value, alias and
// tuple arguments, nested functions, structs, classes, interfaces, delegates, function
// pointers, storage classes, attributes and type modifiers.
module names;

struct Point
{
    int x, y;
    this(int a, int b) { x = a; y = b; }
    this(this) { x += 0; }
    ~this() { x = 0; }
    int sum() const { return x + y; }
    int twice() immutable { return 2 * x; }
    void bump() shared { }
    int wild() inout { return x; }
}

interface Drawable
{
    void draw();
}

class Widget : Drawable
{
    int id;
    this(int i) { id = i; }
    void draw() { }
    int nested(int k)
    {
        int helper(int j) { return j + id + k; }
        return helper(3);
    }
    static Widget make() { return new Widget(1); }
}

enum Colour { red, green }

T identity(T)(T v) { return v; }

int valued(int N, char C, string S, bool B)() { return N + C + cast(int) S.length + B; }

double floating(double D)() { return D; }

int arrayed(int[] A)() { return A.length ? A[0] : 0; }

int literal(Point P)() { return P.x; }

int named(alias fn)() { return fn(1); }

auto tupled(Args...)(Args args) { return args.length; }

struct Box(T, size_t N)
{
    T[N] items;
    T first() { return items[0]; }
    void each(scope void delegate(ref T) dg) { foreach (ref it; items) dg(it); }
}

int plusOne(int x) { return x + 1; }

int outer(int a)
{
    int middle(int b)
    {
        int inner(int c) { return a + b + c; }
        return inner(b);
    }
    struct Local { int v; int get() { return v; } }
    Local l = Local(a);
    return middle(a) + l.get();
}

void storage(ref int a, out int b, lazy int c, in int d, scope int* e, const int f, immutable int g) { b = a + c + d + *e + f + g; }

extern (C) int cfunc(int x) { return x; }
extern (C++) int cppfunc(int x) { return x; }

int variadicC(int n, ...) { return n; }
int variadicD(int[] xs...) { return cast(int) xs.length; }

int attrs(int x) pure nothrow @safe @nogc { return x; }
int trusted(int x) @trusted { return x; }
ref int refret(return ref int x) { return x; }
@property int prop() { return 1; }

void takesPtr(int function(int) fp, int delegate(int) dg, void* raw, char[] chars, int[string] map,
              int[4] fixed, const(char)* cstr, shared(int)* sh, immutable(char)[] istr, wchar w, dchar dc,
              real r, ubyte ub, ushort us, ulong ul, long l, byte b, short s, float f, bool flag, Colour c) { }

__gshared int globalCounter;
immutable int constant = 42;

void use()
{
    auto w = Widget.make();
    w.draw();
    w.nested(2);
    identity(1);
    identity("text");
    identity(Point(1, 2));
    identity(w);
    identity([1.5, 2.5]);
    valued!(-3, 'A', "hi\n", true)();
    valued!(7, '\x0a', "", false)();
    floating!(1.0)();
    floating!(-0.5)();
    floating!(double.infinity)();
    floating!(double.nan)();
    arrayed!([1, 2, 3])();
    literal!(Point(4, 5))();
    named!plusOne();
    tupled(1, 2.0, 'c');
    Box!(int, 3) box;
    box.first();
    box.each((ref int v) { v += 1; });
    Box!(Widget, 2) wbox;
    wbox.first();
    outer(2);
    int a = 1, b;
    int e = 5;
    storage(a, b, a + 1, 3, &e, 4, 5);
    variadicC(1, 2, 3);
    variadicD(1, 2);
    attrs(1);
    trusted(2);
    refret(a);
    prop();
    immutable Point ip = Point(1, 2);
    ip.twice();
}

void main() { use(); }
