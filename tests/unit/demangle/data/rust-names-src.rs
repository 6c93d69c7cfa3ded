// Source of the Rust names in rust-legacy-names.txt and rust-v0-names.txt: a crate that
// instantiates generics, closures, trait objects, function pointers, const generics and
// non-ASCII identifiers so that every production of both manglings shows up.
#![allow(dead_code, non_snake_case, uncommon_codepoints, confusable_idents, mixed_script_confusables)]

use std::collections::HashMap;
use std::fmt;

pub mod outer {
    pub mod inner {
        #[inline(never)]
        pub fn leaf(x: u64) -> u64 { x.wrapping_mul(31) ^ 7 }
        pub static COUNTER: std::sync::atomic::AtomicUsize = std::sync::atomic::AtomicUsize::new(0);
    }
}

pub struct Wrapper<T>(pub T);

impl<T: Clone + fmt::Debug> Wrapper<T> {
    #[inline(never)]
    pub fn get(&self) -> T { self.0.clone() }
}

pub trait Shape {
    fn area(&self) -> f64;
    fn name(&self) -> &'static str { "shape" }
}

pub struct Circle { pub r: f64 }
pub struct Square<const N: usize>;

impl Shape for Circle {
    #[inline(never)]
    fn area(&self) -> f64 { 3.14159 * self.r * self.r }
}
impl<const N: usize> Shape for Square<N> {
    #[inline(never)]
    fn area(&self) -> f64 { (N * N) as f64 }
}

impl fmt::Display for Circle {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, "circle {}", self.r) }
}

pub struct Signed<const V: i32>;
pub struct Flag<const B: bool>;
pub struct Letter<const C: char>;
pub struct Big<const V: u128>;

#[inline(never)]
pub fn signed_value<const V: i32>(_: Signed<V>) -> i32 { V }
#[inline(never)]
pub fn flag_value<const B: bool>(_: Flag<B>) -> bool { B }
#[inline(never)]
pub fn letter_value<const C: char>(_: Letter<C>) -> char { C }
#[inline(never)]
pub fn big_value<const V: u128>(_: Big<V>) -> u128 { V }

#[inline(never)]
pub fn apply<F: Fn(u32) -> u32>(f: F, x: u32) -> u32 { f(x) }

#[inline(never)]
pub fn call_ptr(f: for<'a> fn(&'a str) -> &'a str, s: &str) -> usize { f(s).len() }

#[inline(never)]
pub fn call_extern(f: unsafe extern "C" fn(i32) -> i32) -> i32 { unsafe { f(1) } }

#[inline(never)]
pub fn take_dyn(it: &mut dyn Iterator<Item = u8>) -> u32 { it.map(|b| b as u32).sum() }

#[inline(never)]
pub fn take_dyn_fn(f: &dyn for<'a> Fn(&'a [u8]) -> &'a u8, v: &[u8]) -> u8 { *f(v) }

#[inline(never)]
pub fn generic_tuple<A: fmt::Debug, B: fmt::Debug>(t: (A, B), one: (A,)) -> String {
    format!("{:?}{:?}", t, one)
}

#[inline(never)]
pub fn arrays<T: Copy + Default, const N: usize>(a: [T; N], s: &[T], p: *const T, m: *mut T) -> T {
    let _ = (p, m);
    if N > 0 { a[0] } else if !s.is_empty() { s[0] } else { T::default() }
}

#[inline(never)]
pub fn never_returns(code: i32) -> ! { std::process::exit(code) }

#[inline(never)]
pub fn größe(x: u32) -> u32 { x * 2 }

pub struct Ünïcödé;
impl Ünïcödé {
    #[inline(never)]
    pub fn 東京(&self) -> u32 { 7 }
}

pub fn returns_closure(k: u32) -> impl Fn(u32) -> u32 { move |x| x + k }

async fn async_add(a: u32, b: u32) -> u32 { a + b }

pub fn make_future() -> impl std::future::Future<Output = u32> { async_add(1, 2) }

extern "sysv64" fn sysv() {}
extern "C" {
    fn printf(format: *const u8, ...) -> i32;
}

#[no_mangle]
pub extern "C" fn c_callback(x: i32) -> i32 { x + 1 }

#[inline(never)]
pub fn sink<T: ?Sized>(v: &T) -> usize { std::mem::size_of_val(v) }

pub trait Assoc { type Out; type Err; }
impl Assoc for u8 { type Out = u16; type Err = (); }

fn id_str<'a>(s: &'a str) -> &'a str { s }

pub fn main() {
    let w = Wrapper(vec![1u8, 2, 3]);
    let w2 = Wrapper(String::from("x"));
    let w3 = Wrapper((1i16, 'c', true));
    println!("{:?} {:?} {:?}", w.get(), w2.get(), w3.get());
    let shapes: Vec<Box<dyn Shape>> = vec![Box::new(Circle { r: 1.0 }), Box::new(Square::<4>)];
    let total: f64 = shapes.iter().map(|s| s.area()).sum();
    println!("{} {}", total, Circle { r: 2.0 });
    println!("{} {} {} {}", signed_value(Signed::<-17>), flag_value(Flag::<true>),
             letter_value(Letter::<'ß'>), letter_value(Letter::<'\n'>));
    println!("{}", big_value(Big::<0x1234_5678_9abc_def0_1122_3344_5566_7788>));
    println!("{}", apply(|x| x * 3, 4) + apply(returns_closure(5), 6));
    println!("{}", call_ptr(id_str, "hello"));
    println!("{}", call_extern(c_callback));
    let mut it = vec![1u8, 2, 3].into_iter();
    println!("{}", take_dyn(&mut it));
    println!("{}", take_dyn_fn(&|v: &[u8]| &v[0], &[9, 8]));
    println!("{}", generic_tuple((1u8, "two"), (3u8,)));
    let mut x = 5i64;
    println!("{}", arrays([1i64, 2, 3], &[4, 5], &x as *const i64, &mut x as *mut i64));
    println!("{}", arrays::<u8, 0>([], &[], std::ptr::null(), std::ptr::null_mut()));
    let mut m: HashMap<String, Vec<(u32, char)>> = HashMap::new();
    m.entry("k".to_string()).or_default().push((1, 'a'));
    println!("{:?}", m);
    println!("{} {}", größe(2), Ünïcödé.東京());
    println!("{}", outer::inner::leaf(3));
    outer::inner::COUNTER.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
    let fut = make_future();
    drop(fut);
    let fp: for<'a> fn(&'a str) -> &'a str = id_str;
    let ep: unsafe extern "C" fn(i32) -> i32 = c_callback;
    let sp: extern "sysv64" fn() = sysv;
    let vp: unsafe extern "C" fn(*const u8, ...) -> i32 = printf;
    let np: fn(i32) -> ! = never_returns;
    let df: &dyn for<'a> Fn(&'a [u8]) -> &'a u8 = &|v: &[u8]| &v[0];
    let nested: &dyn for<'a> Fn(&'a u8) -> Box<dyn for<'b> Fn(&'b u8) -> &'b u8> = &|_| Box::new(|b| b);
    let it: &(dyn Iterator<Item = u8> + Send) = &std::iter::empty();
    let assoc: &dyn Fn(<u8 as Assoc>::Out) -> <u8 as Assoc>::Err = &|_| ();
    let raw: *const [u16] = &[1u16, 2][..];
    println!("{}", sink(&fp) + sink(&ep) + sink(&sp) + sink(&vp) + sink(&np) + sink(df) + sink(nested)
             + sink(it) + sink(assoc) + sink(&raw) + sink(&['a', 'b']) + sink(&()) + sink("str")
             + sink(&(1u8,)) + sink(&&mut 5i128));
    if x == 99 { never_returns(3); }
}
