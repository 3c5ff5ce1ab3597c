#!/usr/bin/env python3
"""scripts/check-layers on copies of src/ with one fault planted in each: every plant must fail the check, with
the line that names it, and the untouched copy must pass. The tree itself is never written."""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
script = root / "scripts" / "check-layers"


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def put_back_on_pending(tree, module):
    """Lists a module that draws its layers as pending again, in the copy's own check."""
    path = tree / "scripts" / "check-layers"
    path.write_text(re.sub(r"^LAYERS_PENDING = .*$", f'LAYERS_PENDING = {{"{module}"}}', path.read_text(), count=1,
                           flags=re.M))


# (name, plant on the copy's src/, text the check must print, or None where the copy must still pass).
cases = [
    ("untouched", None, None),
    # The kernel table is the decoder's base: its C forms may not reach up into the reconstructor.
    ("upward include", lambda s: append(s / "h265_decoder/kernels/transform.h",
                                         '#include "h265_decoder/recon/ctu_recon.h"\n'),
     "h265_decoder/kernels may not include h265_decoder/recon, a layer above it"),
    ("upward include from a source", lambda s: append(s / "pvc/kernels/kernel_table.cc",
                                                      '#include "pvc/analysis/pre_analysis.h"\n'),
     "pvc/kernels may not include pvc/analysis, a layer above it"),
    # The classification is below the per-picture driver, whose record is the whole context.
    ("upward include into the encoder context", lambda s: append(s / "h265_encoder/content/content_class.cc",
                                                                 '#include "h265_encoder/picture/enc_ctx.h"\n'),
     "h265_encoder/content may not include h265_encoder/picture, a layer above it"),
    ("peer include", lambda s: append(s / "h265_decoder/ctu/cu_parse.cc",
                                      '#include "h265_decoder/filter/loop_filters.h"\n'),
     "h265_decoder/ctu may not include h265_decoder/filter, a peer"),
    ("drawn header included from below", lambda s: append(s / "netate/packet/nal_units.h",
                                                          '#include "netate/objects.h"\n'),
     "netate/packet may not include netate/objects.h, a layer above it"),
    ("folder left out", lambda s: write(s / "pvc/extra/extra.h", "#pragma once\n"),
     "src/pvc/extra: folder missing from the layers of src/pvc/README.md"),
    ("drawn folder gone", lambda s: shutil.rmtree(s / "pvc/rate"),
     "src/pvc/README.md: rate in its layers is neither a folder nor a file of the module"),
    ("module with no drawing", lambda s: write(s / "pvc/README.md", "# pvc\n"),
     'src/pvc/README.md: draws no layers of the module\'s folders'),
    ("pending module that draws its layers", lambda s: put_back_on_pending(s.parent, "pvc"),
     "src/pvc: draws its layers: take it off LAYERS_PENDING"),
    # src/ is on the include path, so an angle include of a folder of src/ reaches it as a quoted one does.
    ("upward include in angle brackets", lambda s: append(s / "video_engine/common/vie_types.h",
                                                          "#include <video_engine/encoder/vie_encoder.h>\n"),
     "video_engine/common may not include video_engine/encoder, a layer above it"),
    # A top file that the drawing leaves out stands for what it includes.
    ("upward include through an undrawn top file",
     lambda s: (write(s / "video_engine/engine_all.h", '#pragma once\n#include "video_engine/encoder/vie_encoder.h"\n'),
                append(s / "video_engine/common/vie_types.h", '#include "video_engine/engine_all.h"\n')),
     "video_engine/common may not include video_engine/engine_all.h: through it common reaches "
     "video_engine/encoder, a layer above it"),
    ("folder reaching itself through an undrawn top file",
     lambda s: (write(s / "pvc/pvc_all.h", '#pragma once\n#include "pvc/rate/rate_control.h"\n'),
                append(s / "pvc/rate/rate_control.h", '#include "pvc/pvc_all.h"\n')),
     "pvc/rate may not include pvc/pvc_all.h: through it rate reaches itself"),
    ("system header in angle brackets", lambda s: append(s / "pvc/kernels/kernel_table.cc", "#include <sys/types.h>\n"),
     None),
    ("upward include between modules", lambda s: append(s / "bitstream/bit_reader.h",
                                                        '#include "h264_common/nal_types.h"\n'),
     "bitstream may not include h264_common"),
]

failures = 0
with tempfile.TemporaryDirectory() as tmp:
    for name, plant, expected in cases:
        copy = pathlib.Path(tmp) / re.sub(r"\W+", "_", name)
        shutil.copytree(root / "src", copy / "src", ignore=shutil.ignore_patterns("*.md5", "*.bin"))
        (copy / "scripts").mkdir()
        shutil.copy(script, copy / "scripts" / "check-layers")
        if plant:
            plant(copy / "src")
        run = subprocess.run([sys.executable, str(copy / "scripts" / "check-layers"), str(copy)], capture_output=True,
                             text=True)
        if expected is None:
            ok = run.returncode == 0
        else:
            ok = run.returncode == 1 and expected in run.stdout
        if not ok:
            failures += 1
            print(f"FAIL {name}: exit {run.returncode}, expected {expected!r}\n{run.stdout}{run.stderr}")
        else:
            print(f"ok   {name}")
        shutil.rmtree(copy)

# Every module draws its layers: none may wait for them again.
if not re.search(r"^LAYERS_PENDING = set\(\)$", script.read_text(), re.M):
    failures += 1
    print("FAIL LAYERS_PENDING lists a module again")
sys.exit(1 if failures else 0)
