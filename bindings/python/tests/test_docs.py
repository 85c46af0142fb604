"""docs/LIBRARY.md's Python examples, run as written in a folder holding the generated game.img:
an example that no longer works, or a whole-image job whose image differs from the command line's,
fails here."""
import contextlib
import io
import json
import pathlib
import re
import runpy

from conftest import FREE, TEXTS, run_korvane

LIBRARY = pathlib.Path(__file__).resolve().parents[3] / "docs" / "LIBRARY.md"


def examples():
    return re.findall(r"^```python\n(.*?)^```", LIBRARY.read_text(encoding="utf-8"),
                      re.MULTILINE | re.DOTALL)


def run_example(code, folder):
    script = folder / "example.py"
    script.write_text(code, encoding="utf-8")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        runpy.run_path(str(script), run_name="__main__")
    return printed.getvalue()


def rebuild_with_the_command_line(folder):
    """The docs' job as the command line does it: extract, pointers, the same edit, rebuild."""
    run_korvane("extract", "--order", "both", "game.img", "-d", "cli", cwd=folder)
    run_korvane("pointers", "--write", "game.img", "cli", cwd=folder)
    for block in json.loads((folder / "cli" / "manifest.json").read_text())["blocks"]:
        path = folder / "cli" / block["file"]
        path.write_bytes(path.read_bytes() + b"And one line more, in every scene. ")
    run_korvane("rebuild", "--free", f"{FREE[0]:#x}:{FREE[1]:#x}", "game.img", "cli", "-o",
                "cli.img", cwd=folder)
    return (folder / "cli.img").read_bytes()


def test_the_whole_image_job_writes_the_command_lines_image(game):
    job = examples()[0]
    assert len(job.strip().splitlines()) <= 25
    printed = run_example(job, game)
    assert "pointer at 0x40, table 0" in printed and "moves from" in printed
    assert (game / "new.img").read_bytes() == rebuild_with_the_command_line(game)
    assert (game / "new.img").read_bytes() != (game / "game.img").read_bytes()


def test_the_buffer_examples_run_as_written(game):
    printed = run_example(examples()[1], game).splitlines()
    assert len(printed) == len(TEXTS) + 2
    assert printed[0].startswith("Block(offset=256, size=") and "big_endian=True" in printed[0]
    assert "big_endian=False" in printed[1]
    assert printed[-2:] == ["fill_bits_not_zero 6", "b'abcabc'"]
