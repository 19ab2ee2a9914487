"""Tests of the dictionary generator: refusals of malformed sources, the stored forms, the
record layout, the storage layout and the first-index offsets."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))

import odgen  # noqa: E402

K = 0x5A3C


def decode(stored, index):
    """The decoder's formula, written out independently of odgen."""
    return ((((stored ^ index) + index) & 0xFFFF) - K) & 0xFFFF


def tables(text, form="plain", defines=None):
    return odgen.build(odgen.load_text(text, "t.od", defines), form=form)


class Refusals(unittest.TestCase):
    # (case, source, fragment of the message)
    CASES = [
        ("indices not ascending",
         "0x2001 u16 var=a\n0x2000 u16 var=b\n",
         "t.od:2: index 0x2000 is not above the previous index 0x2001"),
        ("index repeated",
         "0x2000 u16 var=a\n0x2000 u16 var=b\n",
         "t.od:2: index 0x2000 is not above the previous index 0x2000"),
        ("bit field wider than 8 bits",
         "0x2000 bits access=rw offset=0 width=9 var=a\n",
         "bit field 0x2000 is 9 bits wide; at most 8 bits"),
        ("bit field beyond its word",
         "0x2000 bits access=rw offset=12 width=5 var=a\n",
         "does not fit its 16-bit variable"),
        ("default above max",
         "0x2000 u16 access=wp default=200 min=1 max=127 var=a\n",
         "default=200 of 0x2000 outside its limits 1..127"),
        ("default outside the type",
         "0x2000 u8 access=rw default=256 var=a\n",
         "default=256 of 0x2000 outside the range of u8 (0..255)"),
        ("bit-field default wider than the field",
         "0x2000 bits access=rw offset=0 width=3 default=8 var=a\n",
         "default=8 of 0x2000 outside its limits 0..7"),
        ("float default outside limits",
         "0x2000 float_pu access=rw default=2.0 min=0.0 max=1.0 var=f\n",
         "default=2.0 of 0x2000 outside its limits"),
        ("variable used with two widths",
         "0x2000 u16 access=rw var=x\n0x2001 u32 access=rw var=x\n",
         "variable x of 0x2001 is used as 32 bits here and as 16 bits at"),
        ("low16 of a 32-bit entry",
         "0x2000 u32 access=rw var=low16(x)\n",
         "low16() only for 16-bit entries"),
        ("only one limit",
         "0x2000 i16 access=rw min=-5 var=a\n",
         "needs both min and max, or neither"),
        ("read-only entry with a default",
         "0x2000 u16 default=3 var=a\n",
         "read-only entry 0x2000 takes no default or limits"),
        ("entry without a variable",
         "0x2000 u16 access=rw\n",
         "entry 0x2000 has no variable"),
        ("sub-entry without its head",
         "0x2000.1 u16 var=a\n",
         "sub-entry 0x2000.1 does not follow its record head"),
        ("sub-indices with a hole",
         "0x2000 record\n0x2000.1 u16 var=a\n0x2000.3 u16 var=b\n",
         "sub-index 3 of 0x2000 out of order (expected 2)"),
        ("record without sub-entries",
         "0x2000 record\n0x2001 u16 var=a\n",
         "record 0x2000 has no sub-entries"),
        ("unknown type",
         "0x2000 u24 var=a\n",
         "unknown type 'u24'"),
        ("unknown field",
         "0x2000 u16 colour=red var=a\n",
         "unknown field 'colour=red'"),
        ("field of another class",
         "0x2000 u16 access=rw q=8 var=a\n",
         "field 'q' does not apply to u16"),
        ("Q format out of range",
         "0x2000 qi16 access=rw q=32 var=a\n",
         "q=32 outside 0..31"),
        ("bad access",
         "0x2000 u16 access=rwx var=a\n",
         "access=rwx (use ro, rw, wp or swp)"),
        ("unknown name in an expression",
         "0x2000 u16 access=rw default={NOPE} var=a\n",
         "unknown name 'NOPE'"),
        ("block without end",
         "repeat n 1 2\n0x{0x2000 + n:04X} u16 var=a{n}\n",
         "block without 'end'"),
        ("empty dictionary",
         "set A 1\n",
         "the dictionary has no entries"),
    ]

    def test_each_bad_source_is_refused_with_its_message(self):
        for case, text, fragment in self.CASES:
            with self.subTest(case=case):
                with self.assertRaises(odgen.OdError) as cm:
                    tables(text)
                self.assertIn(fragment, str(cm.exception))

    def test_duplicate_index_across_files_names_both_places(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "a.od"), "w") as f:
                f.write("0x2000 u16 var=a\n")
            with open(os.path.join(d, "main.od"), "w") as f:
                f.write('include "a.od"\n0x2000 u16 var=b\n')
            with self.assertRaises(odgen.OdError) as cm:
                odgen.load(os.path.join(d, "main.od"))
            self.assertIn("main.od:2: index 0x2000 already defined at", str(cm.exception))
            self.assertIn("a.od:1", str(cm.exception))

    def test_command_line_reports_the_error_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "bad.od")
            with open(src, "w") as f:
                f.write("0x2000 bits access=rw width=12 var=a\n")
            r = subprocess.run([sys.executable, os.path.join(HERE, "..", "odgen.py"), src,
                                "--out-cpp", os.path.join(d, "x.cpp"), "--out-h", os.path.join(d, "x.h"),
                                "--form", "plain"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("odgen: error:", r.stderr)
            self.assertIn("bad.od:1:", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "x.cpp")))


class Words(unittest.TestCase):
    def test_format_words_by_class(self):
        # (entry, expected decoded format word, expected length) worked out by hand from the
        # bit layout of the format word.
        rows = [
            ("u8 access=rw default=1", 0x4880, 4),             # RW, typed U8, no limits
            ("i16 access=wp default=0 min=-1 max=1", 0x8B00, 6),
            ("u32 access=rw", 0x4C80, 5),
            ("i32 access=swp min=0 max=9", 0xCD00, 9),
            ("qi16 access=rw q=8 scale=3", 0x5068, 6),         # class 1, scale 3 << 5, Q 8
            ("qu32 access=rw q=24 scale=5", 0x5CB8, 9),        # QU32 = 3 << 10
            ("bits access=rw offset=4 width=3", 0x6034, 4),
            ("float_abs access=rw precision=2 prefix=3 units=17", 0x74D1, 9),
            ("float_pu access=rw scale=7", 0x7807, 9),
            ("u16", 0x0A80, 3),                                # read-only: no values
        ]
        for entry, fmt, length in rows:
            with self.subTest(entry=entry):
                t = tables(f"0x2000 {entry} var=v\n")
                self.assertEqual(t.tbl2[0], fmt)
                self.assertEqual(odgen.entry_length(fmt), length)
                self.assertEqual(len(t.tbl2), length)

    def test_values_low_half_first_and_signed_as_twos_complement(self):
        t = tables("0x2000 i32 access=rw default=-70000 min=-100000 max=100000 var=v\n")
        self.assertEqual(t.tbl2[3:], [0xEE90, 0xFFFE, 0x7960, 0xFFFE, 0x86A0, 0x0001])

    def test_q_defaults_given_as_real_numbers_are_scaled(self):
        t = tables("0x2000 qi16 access=rw q=8 default=-1.5 min=-2.0 max=2.0 var=v\n")
        self.assertEqual(t.tbl2[3:], [0xFE80, 0xFE00, 0x0200])

    def test_float_values_are_single_precision_bit_patterns(self):
        t = tables("0x2000 float_pu access=rw default=0.5 min=-1.0 max=1.0 var=v\n")
        self.assertEqual(t.tbl2[3:], [0x0000, 0x3F00, 0x0000, 0xBF80, 0x0000, 0x3F80])

    def test_record_head_and_equal_sub_entry_lengths(self):
        t = tables("0x2000 record text=9\n0x2000.1 u8 access=rw var=a\n0x2000.2 i32 access=rw min=0 max=1 var=b\n"
                   "0x2001 u16 var=c\n")
        # head: count 2, text 9, sub-entry length 9 - 2; both subs take 9 words.
        self.assertEqual(t.tbl2[0:3], [2, 9, 7])
        self.assertEqual(t.tbl1, [0x2000, 0, 0x2001, 3 + 2 * 9])
        self.assertEqual(t.tbl2[3:7], [0x4880, 0, 0, 0])
        self.assertEqual(t.tbl2[7:12], [0, 0, 0, 0, 0])  # padding of the shorter sub-entry

    def test_scrambled_form_decodes_to_the_plain_form(self):
        with open(os.path.join(ROOT, "canopen", "tests", "fixture", "fixture.od")) as f:
            text = f.read()
        base = os.path.join(ROOT, "canopen", "tests", "fixture")
        plain = odgen.build(odgen.load_text(text, "fixture.od", base_dir=base), form="plain")
        scr = odgen.build(odgen.load_text(text, "fixture.od", base_dir=base), form="scrambled")
        self.assertEqual(plain.tbl1, scr.tbl1)
        format_positions = {off for (_, _, _, _, off) in plain.entries}
        changed = 0
        for pos, (p, s) in enumerate(zip(plain.tbl2, scr.tbl2)):
            index = max(i for i, o in zip(plain.tbl1[0::2], plain.tbl1[1::2]) if o <= pos)
            if pos in format_positions:
                self.assertEqual(decode(s, index), p, f"word {pos}")
                changed += s != p
            else:
                self.assertEqual(s, p, f"word {pos}")
        self.assertGreater(changed, len(format_positions) // 2)

    def test_shared_variables_take_one_slot(self):
        t = tables("0x2000 record\n0x2000.1 bits access=rw offset=0 width=4 var=w\n"
                   "0x2000.2 bits access=rw offset=4 width=4 var=w\n")
        self.assertEqual(len(t.vars), 1)
        self.assertEqual(t.tbl2[3 + 2], t.tbl2[3 + 4 + 2])


class Layout(unittest.TestCase):
    def stack(self, **defines):
        path = os.path.join(ROOT, "canopen", "od", "stack.od")
        return odgen.build(odgen.load(path, defines), form="plain")

    def test_stack_blocks_of_range_1_match_the_readable_dictionaries(self):
        # Range 1 RW holds the eight one-byte compatibility entries; WP the COB-IDs, the
        # mappings, the times and both heartbeat words: the dio_module map has 0/8 and 10/336.
        t = self.stack()
        self.assertEqual(t.layout[0:6], [0, 8, 10, 336, 338, 338])
        self.assertEqual(t.first[0:2], [0, 82])

    def test_blocks_follow_each_other_and_empty_ones_are_their_check_word(self):
        t = tables("0x1000 u16 access=rw var=a\n0x1001 u32 access=wp var=b\n0x3000 u8 access=swp var=c\n")
        expected = []
        addr = 100
        sizes = {(1, 1): 2, (1, 2): 4, (3, 3): 1}
        for r in range(1, 7):
            for acc in (1, 2, 3):
                size = sizes.get((r, acc), 0)
                expected += [addr, addr + size]
                addr += size + 2
        t2 = odgen.build(odgen.load_text("0x1000 u16 access=rw var=a\n0x1001 u32 access=wp var=b\n"
                                         "0x3000 u8 access=swp var=c\n", "t.od"), base=100)
        self.assertEqual(t2.layout, expected)
        self.assertEqual(t.layout[0:4], [0, 2, 4, 8])

    def test_first_index_offsets_point_at_the_next_index_or_the_last_pair(self):
        t = tables("0x1000 u16 var=a\n0x1001 u16 var=b\n0x3000 u16 var=c\n0x3001 u16 var=d\n")
        # 0x1000 at pair 0; 0x2000 empty -> next index 0x3000 (pair 2); 0x4000.. beyond the last
        # index -> the last pair (3), never past the table.
        self.assertEqual(t.first, [0, 4, 4, 6, 6, 6])

    def test_node_id_default_of_converter_brake(self):
        t = self.stack(NODE_ID_DEFAULT=51)
        off = t.tbl1[t.tbl1[0::2].index(0x2000) * 2 + 1]
        self.assertEqual(t.tbl2[off:off + 6][3:], [51, 1, 127])

    def test_scale_slot_count_is_a_setting(self):
        for slots, last in ((30, 0x211D), (31, 0x211E), (32, 0x211F)):
            with self.subTest(slots=slots):
                idx = self.stack(SCALE_SLOTS=slots).tbl1[0::2]
                self.assertIn(last, idx)
                self.assertNotIn(last + 1, idx)


class SharedTables(unittest.TestCase):
    SOURCE = "0x1017 u16 access=wp text=1 default=1000 var=@co_PHBT\n0x2100 i16 access=rw text=2 var=x\n"

    def generate(self, d, channel, share):
        src = os.path.join(d, "two.od")
        with open(src, "w") as f:
            f.write(self.SOURCE)
        out = os.path.join(d, f"cood{channel}")
        args = [src, "--out-cpp", out + ".cpp", "--out-h", out + ".h", "--form", "plain",
                "--channel", str(channel)] + (["--share-tbl2"] if share else [])
        self.assertEqual(odgen.main(args), 0)
        with open(out + ".cpp") as c, open(out + ".h") as h:
            return c.read(), h.read()

    def test_channel_two_takes_the_identical_table_of_channel_one(self):
        with tempfile.TemporaryDirectory() as d:
            cpp, h = self.generate(d, 2, share=True)
            self.assertNotIn("CO2_OD_TBL2[", cpp.split("CO2_LINKS")[0].replace("(&CO2_OD_TBL2)", ""))
            self.assertIn("(&CO2_OD_TBL2)", h)
            self.assertIn("= CO1_OD_TBL2;", h)
            self.assertIn("co2_vars.co_PHBT", cpp)  # the variables stay the channel's own
            own_cpp, own_h = self.generate(d, 2, share=False)
            self.assertIn("constinit const uint16_t CO2_OD_TBL2[", own_cpp)
            self.assertEqual(odgen.build(odgen.load_text(self.SOURCE, "two.od"), channel=1).tbl2,
                             odgen.build(odgen.load_text(self.SOURCE, "two.od"), channel=2).tbl2)


class Expressions(unittest.TestCase):
    def test_repeat_if_and_formatted_names(self):
        t = tables("set N 3\nrepeat k 1 {N}\nif k != 2\n0x{0x2000 + k:04X} u16 var=v{k}\nend\nend\n")
        self.assertEqual(t.tbl1[0::2], [0x2001, 0x2003])
        self.assertEqual(t.vars, [("v1", False), ("v3", False)])

    def test_default_does_not_override_a_define(self):
        t = tables("default D 5\n0x2000 u16 access=rw default={D} var=v\n", defines={"D": 9})
        self.assertEqual(t.tbl2[3], 9)


if __name__ == "__main__":
    unittest.main()
