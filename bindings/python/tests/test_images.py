"""The whole-image commands from Python: the manifest as objects that a script edits and saves,
extract and rebuild as the command line runs them, the plan read before anything is written, file
names of any bytes, and every refusal typed with nothing written."""
import json
import os
import pathlib
import struct
import subprocess

import pytest

import korvane
from conftest import FREE, TABLE_AT, TEXTS, add_table_pointers, make_image


def test_a_manifest_is_read_edited_and_saved_as_its_objects(game):
    manifest = korvane.extract("game.img", "blocks")
    assert manifest.image.name == "game.img"
    assert [(b.offset, b.size_header, b.big_endian, b.size) for b in manifest.blocks] == [
        (0x100, True, True, len(TEXTS[0])), (manifest.blocks[1].offset, True, True, len(TEXTS[2]))]
    first = manifest.blocks[0]
    first.pointers = [korvane.Pointer(offset=0x40, width=4)]
    assert manifest.blocks[0].pointers == [korvane.Pointer(offset=0x40)]  # the manifest's own
    manifest.save(game / "blocks" / "manifest.json")
    again = korvane.Manifest.load(game / "blocks" / "manifest.json")
    assert again.to_json() == manifest.to_json()
    written = json.loads((game / "blocks" / "manifest.json").read_text())
    assert written["blocks"][0]["pointers"][0]["offset"] == 0x40

    manifest.blocks[1].offset = first.offset
    with pytest.raises(korvane.Error, match="offset"):
        manifest.save(game / "blocks" / "manifest.json")
    assert korvane.Manifest.load(game / "blocks" / "manifest.json").to_json() == again.to_json()
    with pytest.raises(korvane.Error):
        korvane.Manifest.from_json('{"image": {}}')


def test_a_plan_tells_what_moves_before_anything_is_written(game):
    korvane.extract("game.img", "blocks")
    manifest = add_table_pointers("blocks")
    grown = game / "blocks" / manifest.blocks[1].file
    grown.write_bytes(grown.read_bytes() + b"A line that makes it outgrow its room. " * 4)
    plan = korvane.rebuild("game.img", "blocks", dry_run=True, free=[FREE])
    assert [row.placement for row in plan.rows] == ["unchanged", "moved"]
    assert plan.moved[0].moved_to == FREE[0] and plan.moved[0].block == 1
    assert plan.image_size == FREE[1]
    assert [patch.offset for patch in plan.patches] == [0x44, FREE[0]]  # its pointer, the block
    assert plan.patches[0].data == FREE[0].to_bytes(4, "little")
    assert "moved to 0x00002000" in plan.table()
    assert json.loads(plan.json())["blocks"][1]["placement"] == "moved"
    assert not (game / "new.img").exists()

    written = korvane.rebuild("game.img", "blocks", "new.img", free=[FREE])
    image = (game / "new.img").read_bytes()
    assert [(row.placement, row.moved_to) for row in written.rows] == [
        (row.placement, row.moved_to) for row in plan.rows]
    assert korvane.unpack(image, offset=FREE[0]) == grown.read_bytes()


def test_every_refusal_is_typed_and_writes_nothing(game):
    korvane.extract("game.img", "blocks")
    (game / "new.img").write_bytes(b"kept")
    manifest = add_table_pointers("blocks")
    grown = game / "blocks" / manifest.blocks[0].file
    grown.write_bytes(grown.read_bytes() + bytes(range(200)))
    cases = [
        (lambda: korvane.extract("game.img", "blocks"), korvane.Error, "not empty"),
        (lambda: korvane.extract("missing.img", "other"), korvane.FileError, "missing.img"),
        (lambda: korvane.extract("game.img", "other", order="sideways"), korvane.Error, "byte order"),
        (lambda: korvane.rebuild("game.img", "blocks"), korvane.Error, "dry_run"),
        # An existing output is refused before any work: the others go to a new name.
        (lambda: korvane.rebuild("game.img", "blocks", "fresh.img"), korvane.Error,
         "block 0 .*over its room"),
        (lambda: korvane.rebuild("game.img", "blocks", "new.img", free=[FREE]), korvane.FileError,
         "new.img"),
        (lambda: korvane.rebuild("game.img", "blocks", "game.img", free=[FREE], force=True),
         korvane.Error, "the image itself"),
        (lambda: korvane.rebuild("game.img", "blocks", "fresh.img", free=[(FREE[1], FREE[0])]),
         korvane.Error, "free"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
    assert (game / "new.img").read_bytes() == b"kept"
    assert not (game / "fresh.img").exists()
    assert not (game / "other").exists()
    korvane.rebuild("game.img", "blocks", "new.img", free=[FREE], force=True)
    assert (game / "new.img").read_bytes() != b"kept"


def test_an_option_out_of_range_is_refused_in_the_words_of_the_command_line(game):
    """Each face names the option its own way (--min-size, min_size); the words after the name are
    one, and the refusal comes before anything is read or written."""
    korvane.extract("game.img", "blocks")
    cases = [
        (["scan", "--align", "0", "game.img"], lambda: korvane.scan(b"", align=0)),
        (["extract", "--min-size", "0", "game.img", "-d", "other"],
         lambda: korvane.extract("game.img", "other", min_size=0)),
        (["pointers", "--unit", "0", "game.img", "blocks"],
         lambda: korvane.find_pointers("game.img", "blocks", units=[0])),
        (["pointers", "--base", "-0x8000000000000000", "game.img", "blocks"],
         lambda: korvane.find_pointers("game.img", "blocks", bases=[-2**63])),
        (["rebuild", "--free-min", "0", "--dry-run", "game.img", "blocks"],
         lambda: korvane.rebuild("game.img", "blocks", dry_run=True, free_min=0)),
        (["rebuild", "--align", str(2**63 - 1), "--dry-run", "game.img", "blocks"],
         lambda: korvane.rebuild("game.img", "blocks", dry_run=True, align=2**63 - 1)),
    ]
    for arguments, call in cases:
        done = subprocess.run([os.environ["KORVANE_PROGRAM"], *arguments], cwd=game,
                              capture_output=True, text=True)
        assert done.returncode == 2, done.stderr
        with pytest.raises(korvane.Error) as refused:
            call()
        option, words = str(refused.value).split(": ", 1)
        assert done.stderr.splitlines()[0] == f"korvane: --{option.replace('_', '-')}: {words}"
    assert not (game / "other").exists()
    # Past what the command line takes, the same check refuses it: no offset wraps.
    for align in (2**63, 2**64 - 1):
        with pytest.raises(korvane.Error, match="align: .* is not in the range 1 to 4294967296"):
            korvane.rebuild("game.img", "blocks", dry_run=True, align=align)


def test_extract_with_pointers_records_the_table_as_find_pointers_finds_it(game):
    manifest = korvane.extract("game.img", "blocks", order="both", pointers=True)
    found = korvane.find_pointers("game.img", "blocks")
    assert [block.pointers for block in manifest.blocks] == [
        [hit.pointer] for hit in sorted(found.hits, key=lambda hit: hit.block)]
    assert [hit.sure for hit in found.hits] == [True] * len(TEXTS)
    (table,) = found.tables
    assert (table.start, table.stride, table.width, table.big_endian) == (0x40, 4, 4, False)
    assert found.recorded is None and "Table 0" in found.table()
    assert table.doubt is None

    fields = [korvane.Field(offset=0x80, width=2, holds="packed", unit=2048),
              korvane.Field(offset=0x84, width=4, holds="end", base=-0x1000)]
    manifest.blocks[0].fields = fields
    manifest.save(game / "blocks" / "manifest.json")
    loaded = korvane.Manifest.load(game / "blocks" / "manifest.json").blocks[0].fields
    assert loaded == fields
    assert (loaded[0].unit, loaded[1].holds, loaded[1].base) == (2048, "end", -0x1000)
    with pytest.raises(korvane.Error, match="holds"):
        korvane.Field(offset=0x80, holds="colour")


def test_stray_hits_are_counted_and_made_one_by_one_only_when_asked_for(game):
    image = bytearray(make_image())
    first = struct.unpack_from("<I", image, TABLE_AT)[0]
    struct.pack_into("<I", image, 0x10, first)  # the offset again, outside the table
    (game / "game.img").write_bytes(image)
    korvane.extract("game.img", "blocks", order="both")
    counted = korvane.find_pointers("game.img", "blocks")
    assert len(counted.stray_hits) == 0
    assert sum(kind["count"] for kind in counted.stray_counts) >= 1
    found = korvane.find_pointers("game.img", "blocks", hits=True)
    strays = found.stray_hits
    assert len(strays) == sum(kind["count"] for kind in found.stray_counts)
    assert found.stray_counts == counted.stray_counts
    planted = [hit for hit in strays if hit.pointer.offset == 0x10]
    assert 4 in [hit.pointer.width for hit in planted]
    assert all(found.manifest.blocks[hit.block].offset == first and hit.table is None
               for hit in planted)
    offsets = [hit.pointer.offset for hit in strays]
    assert offsets == sorted(offsets) and strays[-1].pointer.offset == offsets[-1]
    with pytest.raises(IndexError):
        strays[len(strays)]


def test_free_space_found_growth_and_the_output_manifest_carry_a_second_round(game):
    korvane.extract("game.img", "blocks")
    manifest = add_table_pointers("blocks")
    grown = game / "blocks" / manifest.blocks[1].file
    grown.write_bytes(grown.read_bytes() + b"A line that makes it outgrow its room. " * 4)
    plan = korvane.rebuild("game.img", "blocks", "new.img", free="auto", free_min=0x400,
                           align=0x100, manifest_out="new.json")
    assert [(use.found, use.end) for use in plan.free] == [(True, FREE[1])]
    moved = plan.moved[0]
    assert moved.moved_to % 0x100 == 0 and plan.free[0].start <= moved.moved_to
    assert [(rewrite.kind, rewrite.old, rewrite.new) for rewrite in moved.rewrites] == [
        ("pointer", moved.offset, moved.moved_to)]
    assert len(plan.warnings) == 1
    assert plan.table(verbose=True).count("warning: ") == plan.table().count("warning: ") == 1
    assert korvane.Manifest.load("new.json").blocks[1].offset == moved.moved_to

    korvane.rebuild("new.img", "blocks", "same.img", manifest="new.json")
    assert (game / "same.img").read_bytes() == (game / "new.img").read_bytes()

    # Without free space, growth puts the block after the image's end, aligned.
    after = korvane.rebuild("game.img", "blocks", dry_run=True, grow=True, align=0x100)
    assert after.image_size > after.old_image_size == FREE[1]
    assert after.moved[0].moved_to == FREE[1]
    with pytest.raises(ValueError, match="auto"):
        korvane.rebuild("game.img", "blocks", dry_run=True, free="everything")


def test_a_failed_extract_leaves_its_folder_as_it_was_without_working_files(game):
    """units=[0] once divided by zero and ended the interpreter. Whatever stops an extract, before
    its work or in it (a listed block other than the list says, after the files of the others
    were written), the folder keeps what it held, a new one is not made, and no hidden working
    folder is left."""
    found = list(korvane.scan((game / "game.img").read_bytes(), order="both"))
    listed = {"blocks": [
        {"offset": found[0].offset, "size_header": True, "big_endian": found[0].big_endian},
        {"offset": found[1].offset, "size_header": True, "big_endian": found[1].big_endian,
         "packed": 1}]}
    (game / "list.json").write_text(json.dumps(listed))
    (game / "out").mkdir()
    (game / "out" / "mine.txt").write_bytes(b"kept")
    cases = [
        (dict(pointers=True, units=[0]), "unit: 0 is not in the range 1 to 4294967295"),
        (dict(pointers=True, bases=[-2**63]), "base: -9223372036854775808 is not in the range"),
        (dict(from_="list.json"), 'block 1 .*"packed" is 1'),
    ]
    for keywords, message in cases:
        for folder in ("out", "new"):
            with pytest.raises(korvane.Error, match=message):
                korvane.extract("game.img", folder, force=True, **keywords)
            assert os.listdir(game / "out") == ["mine.txt"]
            assert not (game / "new").exists()


def test_names_that_are_not_utf8_work_and_a_missing_one_is_a_file_error(game):
    """A file name is bytes, and Python holds those that are not UTF-8 as os.fsdecode gives them:
    the image and output named so are extracted and rebuilt, the manifests keep their names, and
    a missing one is a FileError saying its name, however it is given."""
    image = os.fsdecode(b"g\xff.img")
    (game / "game.img").rename(game / image)
    manifest = korvane.extract(image, "blocks")
    assert manifest.image.name == image
    assert korvane.Manifest.load(game / "blocks" / "manifest.json").image.name == image
    korvane.rebuild(image, "blocks", b"o\xff.img", manifest_out="new.json")
    assert korvane.Manifest.load("new.json").image.name == os.fsdecode(b"o\xff.img")
    assert (game / os.fsdecode(b"o\xff.img")).read_bytes() == (game / image).read_bytes()

    manifest.image.name = b"x\xfe.img"
    assert manifest.image.name == os.fsdecode(b"x\xfe.img")
    assert json.loads(manifest.to_json())["image"]["name_bytes"] == b"x\xfe.img".hex()
    for missing in (b"missing\xff.img", os.fsdecode(b"missing\xff.img"),
                    pathlib.Path(os.fsdecode(b"missing\xff.img"))):
        with pytest.raises(korvane.FileError, match=r"missing\\xff\.img"):
            korvane.extract(missing, "other")
    assert not (game / "other").exists()


def test_an_argument_of_the_wrong_kind_is_a_type_error_naming_it(game):
    """Each argument given a value of the wrong kind raises TypeError, never RuntimeError, and the
    message names it (None where the name is an attribute's, which Python's own message leaves
    out)."""
    korvane.extract("game.img", "blocks")
    manifest = korvane.Manifest.load(game / "blocks" / "manifest.json")
    block = korvane.pack(b"abc" * 20)

    def dry_run(**keywords):
        return lambda: korvane.rebuild("game.img", "blocks", dry_run=True, **keywords)

    cases = [
        ("free", dry_run(free=None)),
        ("free", dry_run(free=b"auto")),
        ("free", dry_run(free=[(-1, 5)])),
        ("free", dry_run(free=[(1, 5, 6)])),
        ("free", dry_run(free={1: 2})),
        ("free", dry_run(free=[(1.5, 2)])),
        ("free", dry_run(free=[(1, 2**64)])),
        ("free", dry_run(free=[(True, 5)])),
        ("free", dry_run(free=5)),
        ("free_min", dry_run(free_min=-1)),
        ("align", dry_run(align=2**64)),
        ("fill", dry_run(fill=256)),
        ("manifest_out", dry_run(manifest_out=3)),
        ("output", lambda: korvane.rebuild("game.img", "blocks", 3)),
        ("image", lambda: korvane.extract(None, "other")),
        ("folder", lambda: korvane.extract("game.img", 5)),
        ("order", lambda: korvane.extract("game.img", "other", order=None)),
        ("min_size", lambda: korvane.extract("game.img", "other", min_size="32")),
        ("from_", lambda: korvane.extract("game.img", "other", from_=7)),
        ("bases", lambda: korvane.find_pointers("game.img", "blocks", bases=[1.5])),
        ("units", lambda: korvane.find_pointers("game.img", "blocks", units=None)),
        ("data", lambda: korvane.pack("text")),
        ("data", lambda: korvane.unpack(None)),
        ("data", lambda: korvane.inspect(5)),
        ("data", lambda: korvane.scan(12)),
        ("align", lambda: korvane.scan(block, align=-1)),
        ("offset", lambda: korvane.unpack(block, offset="0")),
        ("size", lambda: korvane.inspect(block, size="x")),
        ("holds", lambda: korvane.Field(offset=1, holds=3)),
        ("path", lambda: korvane.Manifest.load(None)),
        ("name", lambda: setattr(manifest.image, "name", 5)),
        ("file", lambda: setattr(manifest.blocks[0], "file", None)),
        (None, lambda: setattr(manifest.blocks[0], "offset", -1)),
        (None, lambda: setattr(manifest.blocks[0], "pointers", [1])),
        (None, lambda: setattr(manifest, "blocks", None)),
    ]
    for argument, call in cases:
        with pytest.raises(TypeError) as refused:
            call()
        if argument is not None:
            assert argument in str(refused.value), (argument, str(refused.value))
