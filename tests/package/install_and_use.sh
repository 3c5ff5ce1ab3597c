#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, moves the prefix, and builds and runs the examples against it
# as an outside project. Arguments come from tests/package/CMakeLists.txt.
set -euo pipefail

toolchain=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --platform) platform=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --cpack) cpack=$2; shift 2 ;;
    --generator) generator=$2; shift 2 ;;
    --make-program) make_program=$2; shift 2 ;;
    --c-compiler) cc=$2; shift 2 ;;
    --cxx-compiler) cxx=$2; shift 2 ;;
    --toolchain=*) toolchain=${1#--toolchain=}; shift ;;
    --objdump) objdump=$2; shift 2 ;;
    --scripts) scripts=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ovx-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

# What every installed tree holds.
for f in include/ovx/video_engine.h include/ovx/h265_decoder.h include/ovx/pvc.h \
  share/ovx_video_engine/examples/minimal_call.c share/ovx_video_engine/examples/krtp_call.c \
  share/ovx_video_engine/examples/CMakeLists.txt share/doc/ovx_video_engine/licences/cm256cc.txt \
  share/doc/ovx_video_engine/licences/cm256cc-notice.txt \
  share/doc/ovx_video_engine/licences/libjpeg-turbo.txt share/doc/ovx_video_engine/licences/libsrtp2.txt; do
  [[ -s $prefix/$f ]] || fail "$f is not installed"
done
config=$(find "$prefix" -name ovx_video_engineConfig.cmake)
[[ -n $config ]] || fail "no ovx_video_engineConfig.cmake"
[[ -f $(dirname "$config")/ovx_video_engineConfigVersion.cmake ]] || fail "no version file beside the config"
src_root=$(cd "$scripts/.." && pwd)
if grep -rlIF -e "$src_root" -e "$build" "$prefix" >/dev/null; then
  fail "installed files name the source or build tree: $(grep -rlIF -e "$src_root" -e "$build" "$prefix" | tr '\n' ' ')"
fi

configure_examples() {
  local out=$1
  shift
  "$cmake" -S "$prefix/share/ovx_video_engine/examples" -B "$out" -G "$generator" \
    -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" \
    >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "the examples do not configure against the installed package"; }
  found=$(sed -n 's/^ovx_video_engine_DIR:PATH=//p' "$out/CMakeCache.txt")
  [[ $found == "$prefix"/* ]] || fail "find_package took the package from $found, not from the prefix"
  "$cmake" --build "$out" >>"$out.log" 2>&1 || { cat "$out.log"; fail "the examples do not build"; }
}

if [[ $platform == linux ]]; then
  lib=$prefix/lib/ovx_video_engine.so
  [[ -f $lib ]] || fail "no lib/ovx_video_engine.so"
  if "$objdump" -p "$lib" | grep -E 'R(UN)?PATH'; then fail "the installed library keeps a run path"; fi
  "$scripts/check-exports" "$lib" || fail "the installed library exports other names than cmake/exports.txt"

  configure_examples "$work/cmake"
  [[ -x $work/cmake/ovx_call ]] || fail "ovx_call was not built (libjpeg not found?)"

  # pkg-config, with the compiler alone.
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  pkg-config --exists ovx_video_engine || fail "pkg-config does not find ovx_video_engine"
  [[ $(pkg-config --modversion ovx_video_engine) == $(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
    "$(dirname "$config")/ovx_video_engineConfigVersion.cmake") ]] || fail "pkg-config and CMake versions differ"
  # shellcheck disable=SC2046
  "$cc" -o "$work/minimal_call_pc" "$prefix/share/ovx_video_engine/examples/minimal_call.c" \
    $(pkg-config --cflags --libs ovx_video_engine) || fail "minimal_call does not build with pkg-config"
  # Linked by its path, the library must still be recorded by its name, or the program would not outlive a move
  # of the prefix.
  "$objdump" -p "$work/minimal_call_pc" | grep -E 'NEEDED +ovx_video_engine\.so$' >/dev/null ||
    fail "minimal_call does not need ovx_video_engine.so by name: $("$objdump" -p "$work/minimal_call_pc" | grep NEEDED)"

  # The programs find the engine only in the moved prefix.
  ovx_call_out=$("$work/cmake/ovx_call" --no-such-option 2>&1 || true)
  [[ $ovx_call_out == *"usage: ovx_call"* ]] || fail "ovx_call does not start: $ovx_call_out"
  mkdir -p "$work/run-cmake" "$work/run-pc"
  (cd "$work/run-cmake" && "$work/cmake/minimal_call") || fail "minimal_call (find_package) failed"
  (cd "$work/run-pc" && LD_LIBRARY_PATH=$prefix/lib "$work/minimal_call_pc") || fail "minimal_call (pkg-config) failed"
  (cd "$work/run-cmake" && "$work/cmake/krtp_call") || fail "krtp_call (find_package) failed"
  echo "package: installed, found with find_package and pkg-config, minimal_call ran twice, krtp_call once"
  exit 0
fi

# Windows: the DLLs and the import library; nothing imported but Windows' own libraries and the SRTP library.
for f in bin/ovx_video_engine.dll bin/OVX_Srtp_ALG.dll lib/ovx_video_engine.dll.a lib/ovx_video_engine.def \
  share/doc/ovx_video_engine/licences/mingw-w64-runtime.txt share/doc/ovx_video_engine/licences/gcc-runtime.txt \
  share/doc/ovx_video_engine/licences/libjpeg-turbo-ijg.txt; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done
OBJDUMP=$objdump "$scripts/check-imports" "$prefix/bin/ovx_video_engine.dll" "$prefix/bin/OVX_Srtp_ALG.dll" ||
  fail "a DLL imports more than it may"
"$scripts/check-exports" "$prefix/bin/ovx_video_engine.dll" || fail "the DLL exports other names than cmake/exports.txt"
# ...and the check refuses a DLL that takes the C++ runtime from its DLL.
printf '%s\n' '#include <stdexcept>' \
  'extern "C" __declspec(dllexport) int Check(int v) { if (v < 0) throw std::runtime_error("negative"); return v; }' \
  >"$work/runtime.cc"
"$cxx" -shared -o "$work/runtime.dll" "$work/runtime.cc"
"$objdump" -p "$work/runtime.dll" | grep -i 'DLL Name: libstdc++' >/dev/null || fail "the fixture does not import the C++ runtime"
if OBJDUMP=$objdump "$scripts/check-imports" "$work/runtime.dll" >/dev/null 2>&1; then
  fail "check-imports accepts a DLL that imports the C++ runtime"
fi

# The zip is the install tree, no more and no less.
"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work/zip" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
zip=$(find "$work/zip" -maxdepth 1 -name '*.zip')
[[ -n $zip ]] || fail "cpack made no zip"
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/tree.txt"
unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/zip.txt"
diff "$work/tree.txt" "$work/zip.txt" || fail "the zip differs from the install tree"

# The module-definition file names exactly what the DLL exports.
exported=$("$objdump" -p "$prefix/bin/ovx_video_engine.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}' | sort)
defined=$(sed -n '/^EXPORTS$/,$p' "$prefix/lib/ovx_video_engine.def" | sed '1d; s/^ *//; /^$/d' | sort)
[[ -n $exported && $exported == "$defined" ]] ||
  fail "lib/ovx_video_engine.def differs from the export table: $(diff <(echo "$exported") <(echo "$defined") | head)"

# A CMake project copies the package's DLLs beside each program with $<TARGET_RUNTIME_DLLS>, and the program
# runs from its own folder with nothing on Wine's search path: a whole call.
configure_examples "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
for dll in ovx_video_engine.dll OVX_Srtp_ALG.dll; do
  [[ -f $work/cmake/$dll ]] || fail "\$<TARGET_RUNTIME_DLLS:minimal_call> did not bring $dll beside the program"
done
(cd "$work/cmake" && "$scripts/wine-run" ./minimal_call.exe) || fail "minimal_call (find_package) failed from its own folder"

# A toolchain that looks for packages only under its find roots finds the package once the unzipped folder is one.
printf '%s\n' "include(\"$toolchain\")" 'set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)' \
  "list(APPEND CMAKE_FIND_ROOT_PATH \"$prefix\")" >"$work/rooted.cmake"
mkdir -p "$work/rooted"
"$cmake" -S "$prefix/share/ovx_video_engine/examples" -B "$work/rooted" -G "$generator" \
  -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_TOOLCHAIN_FILE="$work/rooted.cmake" -DCMAKE_PREFIX_PATH=/ \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/rooted.log" 2>&1 ||
  { cat "$work/rooted.log"; fail "a toolchain with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY does not find the package"; }

# The import library in the other toolchain's format links a program of that format (clang-cl and lld-link
# stand in for the Microsoft tools; no C runtime, so nothing else is needed).
msvc_note="no lib/ovx_video_engine.lib in this build"
if [[ -f $prefix/lib/ovx_video_engine.lib ]]; then
  clang_cl=$(command -v clang-cl || command -v clang-cl-14 || true)
  lld_link=$(command -v lld-link || command -v lld-link-14 || true)
  msvc_note="clang-cl or lld-link missing: lib/ovx_video_engine.lib not linked"
  if [[ -n $clang_cl && -n $lld_link ]]; then
    target=$([[ $(basename "$cc") == i686* ]] && echo i686-pc-windows-msvc || echo x86_64-pc-windows-msvc)
    mkdir -p "$work/msvc"
    printf '%s\n' '#include "ovx/video_engine.h"' \
      'int __cdecl start(void) {' '  char version[OVX_V_VERSION_LEN_MCU];' \
      '  return OVX_V_Engine_GetVersion_MCU(version, sizeof(version)) == 0 && version[0] == 0x4F ? 0 : 1;' '}' \
      >"$work/msvc/version.c"
    (cd "$work/msvc" && "$clang_cl" --target=$target /nologo /c /GS- "/I$prefix/include" version.c /Foversion.obj &&
      "$lld_link" /nologo /subsystem:console /entry:start /nodefaultlib version.obj \
        "$prefix/lib/ovx_video_engine.lib" /out:version.exe) >"$work/msvc.log" 2>&1 ||
      { cat "$work/msvc.log"; fail "lib/ovx_video_engine.lib does not link"; }
    cp "$prefix"/bin/*.dll "$work/msvc/"
    (cd "$work/msvc" && "$scripts/wine-run" ./version.exe) || fail "the program linked with ovx_video_engine.lib failed"
    msvc_note="a program linked with lib/ovx_video_engine.lib ran"
  fi
fi
echo "package: installed, zipped, imports checked, found with find_package, minimal_call ran under Wine from its" \
  "own folder; $msvc_note"
