// Source of the harvested Microsoft C++ names (msvc-names.txt): classes with virtual and multiple
// inheritance, templates, operators, local statics, lambdas and declarators of many shapes.
namespace geo {
struct Shape { Shape(); virtual ~Shape(); virtual int area() const = 0; static int count; };
struct Square : Shape { int s; int area() const override; };
Shape::Shape() {}
Shape::~Shape() {}
int Square::area() const { return s * s; }
int Shape::count = 3;
}
template <class T> struct Box { T v; };
template <template <class> class C> int tt(C<int>* p) { return 0; }
int use_tt() { return tt<Box>(nullptr); }
int g_init();
// Initialised by a call at namespace scope, so it needs a dynamic initializer; the HasDtor objects
// below also need registered destructors.
int dyn = g_init();
struct HasDtor { ~HasDtor(); };
HasDtor hd;
namespace ns { int dyn2 = g_init(); HasDtor hd2; }
struct SM { static int m; static HasDtor d; };
int SM::m = g_init();
HasDtor SM::d;
// Both locals are set up on the first call, which needs guarded one-time initialisation.
int guarded() { static int x = g_init(); static HasDtor h; return x; }
auto lam = [](int a) { return a; };
int use_lam() { return lam(2); }
int local_lambda() { auto l = [](int a) { return a + 1; }; return l(1); }
const char* str() { return "Hello, world"; }
namespace { int helper(int x) { return x; } }
int call_helper() { return helper(1); }
struct A { virtual void f(); int a; };
struct B { virtual void f(); int b; };
// C::f overrides f in both A and B, and B is not at offset zero in C, so calls through B need
// their this adjusted.
struct C : A, B { void f() override; };
void C::f() {}
struct V { virtual void g(); };
// The virtual base gives D a constructor that must also build V.
struct D : virtual V { D(); void g() override; int d; };
D::D() {}
void D::g() {}
template <int N> int ival() { return N; }
int xx;
template <int* P> int pval() { return *P; }
// One positive, one negative and one pointer non-type argument.
int use_vals() { return ival<5>() + ival<-1>() + pval<&xx>(); }
// Each calling convention below has its own code in the mangled name.
void __cdecl fp(int (__cdecl *)(int)) {}
void __vectorcall vc(int) {}
void __fastcall fc(int) {}
void __stdcall sc(int) {}
int (SM::*pm) = nullptr;
int A::* dm = &A::a;
void (A::*mfp)() = &A::f;
int arr[3];
int (*parr)[3];
void refs(int&, int&&, const char*, volatile int*, long long, unsigned long long, wchar_t, bool, float, double, long double) {}
namespace q {
struct S {};
template <class T> void tf(T, T) {}
template <class T, class U> struct P {};
void use() { tf(S{}, S{}); }
void g(P<S, S>, P<S, S>) {}
void h(S, S*, const S*, S&) {}
struct Op { bool operator==(const Op&) const; operator int() const; Op& operator+=(int); void* operator new(decltype(sizeof 0)); };
bool Op::operator==(const Op&) const { return true; }
Op::operator int() const { return 0; }
Op& Op::operator+=(int) { return *this; }
template <class T> bool operator<(T, T) { return false; }
bool lt() { return S{} < S{}; }
void noex() noexcept {}
void var(int, ...) {}
}
namespace r {
struct L0 {};
// Two statics of one local class, told apart in their names.
void f() { struct L { int v; }; static L s; static L t; }
template <class T> struct A { A(); ~A(); template <class U> void m(U); };
template <class T> A<T>::A() {}
template <class T> A<T>::~A() {}
template <class T> template <class U> void A<T>::m(U) {}
// Explicit instantiation emits A<int>'s members here, and the line below emits m<char>.
template struct A<int>;
template void A<int>::m<char>(char);
namespace n1 { namespace { namespace n2 { int deep(L0, L0*, L0**) { return 1; } } } }
int use_deep() { return n1::n2::deep({}, nullptr, nullptr); }
struct R { void lr() &; void rr() &&; void cv() const volatile; };
void R::lr() & {}
void R::rr() && {}
void R::cv() const volatile {}
void (*ptr_ret(int))(char) { return nullptr; }
int arr2[2][3];
void takes(int (&)[4], const int* const*, void (R::*)() const) {}
}
