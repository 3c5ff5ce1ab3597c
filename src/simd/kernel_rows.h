#pragma once
// Helpers for the row lists of kernel variants, which every codec's kernel set keeps: one row names a variant
// once, and the declarations, the table test and the benchmark each expand the list.
#include <type_traits>

// A row's declaration: `name` as a function of the type that the family's pointer type `Fn` points to, so
// that a family's signature is written once, in `Fn`. The second form declares it in the namespace of the
// instruction set `isa` its source is compiled for.
#define OVX_DECLARE_KERNEL(name, Fn) std::remove_pointer_t<Fn> name;
#define OVX_DECLARE_ISA_KERNEL(isa, name, Fn) \
  namespace isa {                             \
  OVX_DECLARE_KERNEL(name, Fn)                \
  }

// Tables with one row a block shape and one column a form: X(width, height, name of form 1, ..., name of
// form N, list macro, ...). Column K of N is that form's list: list macro(name, width, height, ...), with
// whatever follows the list macro passed on after the height.
#define OVX_COLUMN_1_OF_2(W, H, A, B, X, ...) X(A, W, H, __VA_ARGS__)
#define OVX_COLUMN_2_OF_2(W, H, A, B, X, ...) X(B, W, H, __VA_ARGS__)
#define OVX_COLUMN_1_OF_3(W, H, A, B, C, X, ...) X(A, W, H, __VA_ARGS__)
#define OVX_COLUMN_2_OF_3(W, H, A, B, C, X, ...) X(B, W, H, __VA_ARGS__)
#define OVX_COLUMN_3_OF_3(W, H, A, B, C, X, ...) X(C, W, H, __VA_ARGS__)
#define OVX_COLUMN_1_OF_4(W, H, A, B, C, D, X, ...) X(A, W, H, __VA_ARGS__)
#define OVX_COLUMN_2_OF_4(W, H, A, B, C, D, X, ...) X(B, W, H, __VA_ARGS__)
#define OVX_COLUMN_3_OF_4(W, H, A, B, C, D, X, ...) X(C, W, H, __VA_ARGS__)
#define OVX_COLUMN_4_OF_4(W, H, A, B, C, D, X, ...) X(D, W, H, __VA_ARGS__)
#define OVX_COLUMN_1_OF_6(W, H, A, B, C, D, E, F, X, ...) X(A, W, H, __VA_ARGS__)
#define OVX_COLUMN_2_OF_6(W, H, A, B, C, D, E, F, X, ...) X(B, W, H, __VA_ARGS__)
#define OVX_COLUMN_3_OF_6(W, H, A, B, C, D, E, F, X, ...) X(C, W, H, __VA_ARGS__)
#define OVX_COLUMN_4_OF_6(W, H, A, B, C, D, E, F, X, ...) X(D, W, H, __VA_ARGS__)
#define OVX_COLUMN_5_OF_6(W, H, A, B, C, D, E, F, X, ...) X(E, W, H, __VA_ARGS__)
#define OVX_COLUMN_6_OF_6(W, H, A, B, C, D, E, F, X, ...) X(F, W, H, __VA_ARGS__)
