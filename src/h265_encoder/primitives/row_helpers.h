#pragma once
// What the kernel lists share: a helper applied to each of a run of rows, where each row gives only what
// is its own (its variant's name and block size or mode) and the run gives the rest once.
//
// H265E_FOR_EACH_ROW(helper, (shared...), (own...), (own...), ...) is helper(shared..., own...) for each
// parenthesised group of its own arguments, in order.

// Rescans the deferred steps of a run (4^4 of them, more than any list has rows).
#define H265E_ROWS_EXPAND(...) \
  H265E_ROWS_EXPAND3(H265E_ROWS_EXPAND3(H265E_ROWS_EXPAND3(H265E_ROWS_EXPAND3(__VA_ARGS__))))
#define H265E_ROWS_EXPAND3(...) \
  H265E_ROWS_EXPAND2(H265E_ROWS_EXPAND2(H265E_ROWS_EXPAND2(H265E_ROWS_EXPAND2(__VA_ARGS__))))
#define H265E_ROWS_EXPAND2(...) \
  H265E_ROWS_EXPAND1(H265E_ROWS_EXPAND1(H265E_ROWS_EXPAND1(H265E_ROWS_EXPAND1(__VA_ARGS__))))
#define H265E_ROWS_EXPAND1(...) __VA_ARGS__

#define H265E_FOR_EACH_ROW(helper, shared, ...) \
  __VA_OPT__(H265E_ROWS_EXPAND(H265E_ROWS_STEP(helper, shared, __VA_ARGS__)))
#define H265E_ROWS_STEP(helper, shared, own, ...)                            \
  H265E_ROWS_CALL(helper, (H265E_ROWS_UNWRAP shared, H265E_ROWS_UNWRAP own)) \
  __VA_OPT__(H265E_ROWS_AGAIN H265E_ROWS_PARENS(helper, shared, __VA_ARGS__))
#define H265E_ROWS_AGAIN() H265E_ROWS_STEP
#define H265E_ROWS_PARENS ()
#define H265E_ROWS_CALL(helper, arguments) helper arguments
#define H265E_ROWS_UNWRAP(...) __VA_ARGS__

// The record of the prediction unit whose 4:2:0 chroma block is w x h.
#define H265E_CHROMA_RECORD(w, h) H265E_CHROMA_RECORD_##w##x##h
#define H265E_CHROMA_RECORD_2x2 kPu4x4
#define H265E_CHROMA_RECORD_2x4 kPu4x8
#define H265E_CHROMA_RECORD_4x2 kPu8x4
#define H265E_CHROMA_RECORD_4x4 kPu8x8
#define H265E_CHROMA_RECORD_4x8 kPu8x16
#define H265E_CHROMA_RECORD_8x4 kPu16x8
#define H265E_CHROMA_RECORD_8x8 kPu16x16
#define H265E_CHROMA_RECORD_8x16 kPu16x32
#define H265E_CHROMA_RECORD_16x8 kPu32x16
#define H265E_CHROMA_RECORD_16x16 kPu32x32
#define H265E_CHROMA_RECORD_16x32 kPu32x64
#define H265E_CHROMA_RECORD_32x16 kPu64x32
#define H265E_CHROMA_RECORD_32x32 kPu64x64

// A kernel of a w x h block in the family's entry of the size-indexed arrays.
#define H265E_SIZE_ROW(ROW, flag, isa, family, name, w, h) \
  ROW(name, flag, prim.family[kS##w##x##h], w, h, isa, family<w, h>)
// The same with a kernel template of another name than the entry.
#define H265E_SIZE_KERNEL_ROW(ROW, flag, isa, family, kernel, name, w, h) \
  ROW(name, flag, prim.family[kS##w##x##h], w, h, isa, kernel<w, h>)
// A prediction-unit kernel of a w x h block: in the luma record of that size, in the record whose chroma
// block it is, or in both; the interpolation forms take the filter's number of taps first.
#define H265E_LUMA_ROW(ROW, entry, flag, isa, kernel, name, w, h) \
  ROW(name, flag, prim.LumaPu[kPu##w##x##h].entry, w, h, isa, kernel<w, h>)
#define H265E_CHROMA_ROW(ROW, entry, flag, isa, kernel, name, w, h) \
  ROW(name, flag, prim.ChromaPu[H265E_CHROMA_RECORD(w, h)].entry, w, h, isa, kernel<w, h>)
#define H265E_LUMA_CHROMA_ROWS(ROW, entry, flag, isa, kernel, name, w, h) \
  H265E_LUMA_ROW(ROW, entry, flag, isa, kernel, name, w, h) H265E_CHROMA_ROW(ROW, entry, flag, isa, kernel, name, w, h)
#define H265E_LUMA_INTERP_ROW(ROW, entry, flag, isa, kernel, name, w, h) \
  ROW(name, flag, prim.LumaPu[kPu##w##x##h].entry, w, h, isa, kernel<8, w, h>)
#define H265E_CHROMA_INTERP_ROW(ROW, entry, flag, isa, kernel, name, w, h) \
  ROW(name, flag, prim.ChromaPu[H265E_CHROMA_RECORD(w, h)].entry, w, h, isa, kernel<4, w, h>)
// A kernels-only interpolation row against the portable form of its filter.
#define H265E_SPARE_INTERP_ROW(ROW, taps, kernel, flag, isa, name, w, h) \
  ROW(name, flag, (&kernel##C<taps, w, h>), w, h, isa, kernel<taps, w, h>)
// The intra kernel of an n x n block stored at the entry of its mode, or, serving the modes m and 36 - m,
// at the entry of the other one.
#define H265E_INTRA_ANGULAR_ROW(ROW, n, flag, isa, kernel, name, mode) \
  ROW(name, flag, prim.LumaCu[kCu##n##x##n].IntraPred[mode], n, n, isa, kernel<n, mode>)
#define H265E_INTRA_PAIR_ROW(ROW, n, flag, isa, kernel, name, mode, entry) \
  ROW(name, flag, prim.LumaCu[kCu##n##x##n].IntraPred[entry], n, n, isa, kernel<n, mode>)
// The kernel of both diagonals of an n x n block, at the entries of modes 2 and 34.
#define H265E_INTRA_DIAGONAL_ROWS(ROW, flag, isa, kernel, name, n)                 \
  ROW(name, flag, prim.LumaCu[kCu##n##x##n].IntraPred[2], n, n, isa, kernel<n, 2>) \
  ROW(name, flag, prim.LumaCu[kCu##n##x##n].IntraPred[34], n, n, isa, kernel<n, 2>)
// The split-reference kernel of mode m of an n x n block (size index `size`) at the entry of its mode;
// serving the modes m and 36 - m, at both entries.
#define H265E_SPLIT_REF_ROW(ROW, size, n, flag, isa, name, mode) \
  ROW(name, flag, mode, size, n, isa, IntraAngularSplitRef<n, mode>)
#define H265E_SPLIT_REF_PAIR_ROWS(ROW, size, n, flag, isa, name, mode) \
  H265E_SPLIT_REF_ROW(ROW, size, n, flag, isa, name, mode)             \
  ROW(name, flag, 36 - mode, size, n, isa, IntraAngularSplitRef<n, mode>)
// The planar, DC and diagonal split-reference kernels of an n x n block (size index `size`).
#define H265E_SPLIT_REF_BASE_ROWS(ROW, size, n, planar, dc, diagonal)      \
  ROW(planar, kFlagSse4, 0, size, n, ssse3, IntraPlanarSplitRef<n>)        \
  ROW(dc, kFlagSse4, 1, size, n, ssse3, IntraDcSplitRef<n>)                \
  ROW(diagonal, kFlagSsse3, 2, size, n, ssse3, IntraAngularSplitRef<n, 2>) \
  ROW(diagonal, kFlagSsse3, 34, size, n, ssse3, IntraAngularSplitRef<n, 2>)
