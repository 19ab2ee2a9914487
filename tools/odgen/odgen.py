#!/usr/bin/env python3
"""Object-dictionary generator: a declarative dictionary source becomes the constant C++ tables
of one channel (see canopen/co_od.h for their form), in the plain or the scrambled stored form,
with the storage layout (block start and check-word address per range 1-6 and class RW, WP,
SWP) and the first-index offsets.

Source syntax, one statement per line, '#' starts a comment:

    set NAME VALUE            define a name (integer or word) for {expressions}
    default NAME VALUE        the same, unless NAME is already defined (by -D or an earlier set)
    include "file.od"         another source, relative to this one
    header "path/file.h"      a header the generated unit includes for the image's variables
    if EXPR / else / end      conditional lines
    repeat NAME FIRST LAST    lines repeated for NAME = FIRST..LAST (inclusive) ... end

    INDEX record  [text=N] [typedef=W] [callback=NAME]
    INDEX.SUB TYPE [access=ro|rw|wp|swp] [text=N] var=VARIABLE [default=V] [min=V] [max=V] ...
    INDEX TYPE ...           a simple entry (sub-index 0), with typedef= and callback= as above

TYPE is u8 i8 u16 i16 u32 i32 (min and max both or neither), qi16 qu16 qi32 qu32 (q=, scale=),
bits (offset=, width= 1..8), float_abs (precision=, prefix=, units=) or float_pu (scale=).
{EXPR} or {EXPR:FMT} anywhere in a line is replaced by the value of a small arithmetic
expression over the defined names (FMT as in Python's format, e.g. {n:X}).
VARIABLE is a C++ lvalue; '@name' is the member `name` of the channel's record (co1_vars, ...),
and low16(VARIABLE) the low half of a 32-bit variable kept for a 16-bit entry.
Within one source file indices must be strictly ascending; files are merged by index.
"""

import argparse
import ast
import hashlib
import math
import os
import re
import struct
import sys

DEFAULT_KEY = 0x5A3C  # must equal CO_OD_SCRAMBLE_KEY of canopen/co_od.h; the generated unit checks it

ACCESS = {"ro": 0, "rw": 1, "wp": 2, "swp": 3}
INT_TYPES = {  # name: (type code, bits, signed)
    "u8": (0, 8, False), "i8": (1, 8, True), "u16": (2, 16, False),
    "i16": (3, 16, True), "u32": (4, 32, False), "i32": (5, 32, True),
}
Q_TYPES = {"qi16": (0, 16, True), "qi32": (1, 32, True), "qu16": (2, 16, False), "qu32": (3, 32, False)}
FLOAT_TYPES = ("float_abs", "float_pu")
ALL_TYPES = set(INT_TYPES) | set(Q_TYPES) | {"bits"} | set(FLOAT_TYPES)
FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]

ENTRY_KEYS = {"access", "text", "var", "default", "min", "max", "q", "scale", "offset", "width",
              "precision", "prefix", "units", "typedef", "callback"}


class OdError(Exception):
    """A malformed source: the message names the file and line."""


# ------------------------------------------------------------------------------------------
# Expressions


def _eval(node, names, where):
    if isinstance(node, ast.Expression):
        return _eval(node.body, names, where)
    if isinstance(node, ast.Constant) and isinstance(node.value, (int, str)):
        return node.value
    if isinstance(node, ast.Name):
        if node.id not in names:
            raise OdError(f"{where}: unknown name '{node.id}'")
        return names[node.id]
    if isinstance(node, (ast.List, ast.Tuple)):
        return [_eval(e, names, where) for e in node.elts]
    if isinstance(node, ast.Subscript):
        seq = _eval(node.value, names, where)
        i = _eval(node.slice, names, where)
        try:
            return seq[i]
        except (IndexError, TypeError):
            raise OdError(f"{where}: index {i} out of range") from None
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.Not)):
        v = _eval(node.operand, names, where)
        return -v if isinstance(node.op, ast.USub) else (not v)
    if isinstance(node, ast.BinOp):
        a, b = _eval(node.left, names, where), _eval(node.right, names, where)
        ops = {ast.Add: lambda: a + b, ast.Sub: lambda: a - b, ast.Mult: lambda: a * b,
               ast.FloorDiv: lambda: a // b, ast.Mod: lambda: a % b, ast.LShift: lambda: a << b,
               ast.RShift: lambda: a >> b, ast.BitOr: lambda: a | b, ast.BitAnd: lambda: a & b}
        if type(node.op) in ops:
            try:
                return ops[type(node.op)]()
            except (TypeError, ZeroDivisionError) as e:
                raise OdError(f"{where}: {e}") from None
    if isinstance(node, ast.Compare) and len(node.ops) == 1:
        a, b = _eval(node.left, names, where), _eval(node.comparators[0], names, where)
        ops = {ast.Eq: a == b, ast.NotEq: a != b, ast.Lt: a < b if type(a) is type(b) else False,
               ast.LtE: a <= b if type(a) is type(b) else False,
               ast.Gt: a > b if type(a) is type(b) else False,
               ast.GtE: a >= b if type(a) is type(b) else False}
        if type(node.ops[0]) in ops:
            return ops[type(node.ops[0])]
    if isinstance(node, ast.BoolOp):
        vals = [_eval(v, names, where) for v in node.values]
        return all(vals) if isinstance(node.op, ast.And) else any(vals)
    raise OdError(f"{where}: expression not understood")


def evaluate(text, names, where):
    try:
        tree = ast.parse(text.strip(), mode="eval")
    except SyntaxError:
        raise OdError(f"{where}: bad expression '{text}'") from None
    return _eval(tree, names, where)


def substitute(line, names, where):
    def repl(m):
        expr, _, fmt = m.group(1).partition(":")
        return format(evaluate(expr, names, where), fmt)
    return re.sub(r"\{([^{}]*)\}", repl, line)


def parse_value(word):
    try:
        return int(word, 0)
    except ValueError:
        return word


# ------------------------------------------------------------------------------------------
# Reading sources


class Entry:
    def __init__(self, where, index, sub, kind, fields):
        self.where, self.index, self.sub, self.kind, self.fields = where, index, sub, kind, fields
        self.subs = []  # for a record head


class Source:
    def __init__(self):
        self.entries = {}  # index -> Entry (simple or record head)
        self.headers = []
        self.files = []


def _read_file(path, src, names, stack):
    path = os.path.abspath(path)
    if path in stack:
        raise OdError(f"{path}: included from itself")
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise OdError(f"{path}: cannot read: {e.strerror}") from None
    src.files.append(path)
    _read_lines(lines, path, src, names, stack + [path])


def _block(lines, start, where_of, openers=("if", "repeat"), ends=("end",), mid="else"):
    """Returns (body, else_body, index after end) for a block opened at lines[start]."""
    depth, body, other, cur = 0, [], None, None
    cur = body
    i = start + 1
    while i < len(lines):
        no, text = lines[i]
        word = text.split()[0] if text.split() else ""
        if word in openers:
            depth += 1
        elif word in ends:
            if depth == 0:
                return body, other, i + 1
            depth -= 1
        elif word == mid and depth == 0:
            other = []
            cur = other
            i += 1
            continue
        cur.append(lines[i])
        i += 1
    raise OdError(f"{where_of(lines[start][0])}: block without 'end'")


def _read_lines(raw_lines, path, src, names, stack):
    lines = []
    for no, text in enumerate(raw_lines, 1):
        text = text.split("#", 1)[0].strip()
        if text:
            lines.append((no, text))
    state = {"last_index": None, "head": None}
    _run(lines, path, src, names, stack, state)


def _run(lines, path, src, names, stack, state):
    def where(no):
        return f"{path}:{no}"

    i = 0
    while i < len(lines):
        no, raw = lines[i]
        w = where(no)
        words = raw.split()
        if words[0] in ("if", "repeat"):
            body, other, nxt = _block(lines, i, where)
            if words[0] == "if":
                cond = evaluate(substitute(raw[2:], names, w), names, w)
                _run(body if cond else (other or []), path, src, names, stack, state)
            else:
                words = substitute(raw, names, w).split()
                if len(words) != 4 or other is not None:
                    raise OdError(f"{w}: repeat NAME FIRST LAST ... end")
                first = evaluate(words[2], names, w)
                last = evaluate(words[3], names, w)
                if not isinstance(first, int) or not isinstance(last, int):
                    raise OdError(f"{w}: repeat bounds must be integers")
                saved = names.get(words[1])
                for v in range(first, last + 1):
                    names[words[1]] = v
                    _run(body, path, src, names, stack, state)
                if saved is None:
                    names.pop(words[1], None)
                else:
                    names[words[1]] = saved
            i = nxt
            continue
        if words[0] in ("else", "end"):
            raise OdError(f"{w}: '{words[0]}' without a block")
        line = substitute(raw, names, w)
        words = line.split()
        cmd = words[0]
        if cmd in ("set", "default"):
            if len(words) != 3:
                raise OdError(f"{w}: {cmd} NAME VALUE")
            if cmd == "set" or words[1] not in names:
                names[words[1]] = parse_value(words[2])
        elif cmd in ("include", "header"):
            m = re.fullmatch(r'(include|header)\s+"([^"]+)"', line)
            if not m:
                raise OdError(f'{w}: {cmd} "path"')
            if cmd == "header":
                src.headers.append(m.group(2))
            else:
                _read_file(os.path.join(os.path.dirname(path), m.group(2)), src, names, stack)
        else:
            _entry(words, w, src, state)
        i += 1


def _entry(words, w, src, state):
    m = re.fullmatch(r"(0x[0-9A-Fa-f]+|\d+)(?:\.(\d+))?", words[0])
    if not m:
        raise OdError(f"{w}: expected an index (0x1234 or 0x1234.5), found '{words[0]}'")
    index = int(m.group(1), 0)
    sub = int(m.group(2)) if m.group(2) is not None else None
    if not 0 < index <= 0xFFFF:
        raise OdError(f"{w}: index 0x{index:X} is not a 16-bit index")
    if len(words) < 2:
        raise OdError(f"{w}: entry without a type")
    kind = words[1]
    fields = {}
    for tok in words[2:]:
        key, eq, value = tok.partition("=")
        if not eq or key not in ENTRY_KEYS:
            raise OdError(f"{w}: unknown field '{tok}'")
        if key in fields:
            raise OdError(f"{w}: field '{key}' given twice")
        fields[key] = value
    if kind != "record" and kind not in ALL_TYPES:
        raise OdError(f"{w}: unknown type '{kind}'")
    entry = Entry(w, index, sub if sub is not None else 0, kind, fields)
    if sub is None or kind == "record":
        if sub is not None:
            raise OdError(f"{w}: a record head has no sub-index")
        last = state["last_index"]
        if last is not None and index <= last:
            raise OdError(f"{w}: index 0x{index:04X} is not above the previous index 0x{last:04X} "
                          f"(indices must be strictly ascending)")
        state["last_index"] = index
        if index in src.entries:
            raise OdError(f"{w}: index 0x{index:04X} already defined at {src.entries[index].where}")
        src.entries[index] = entry
        state["head"] = entry if kind == "record" else None
        return
    head = state["head"]
    if head is None or head.index != index:
        raise OdError(f"{w}: sub-entry 0x{index:04X}.{sub} does not follow its record head")
    if sub != len(head.subs) + 1:
        raise OdError(f"{w}: sub-index {sub} of 0x{index:04X} out of order (expected {len(head.subs) + 1})")
    for key in ("typedef", "callback"):
        if key in fields:
            raise OdError(f"{w}: '{key}' belongs to the record head")
    head.subs.append(entry)


def load(path, defines=None):
    src = Source()
    _read_file(path, src, dict(defines or {}), [])
    return src


def load_text(text, name="<source>", defines=None, base_dir="."):
    """Reads a source given as text (includes relative to base_dir); for tests."""
    src = Source()
    _read_lines(text.splitlines(), os.path.join(base_dir, name), src, dict(defines or {}), [])
    return src


# ------------------------------------------------------------------------------------------
# Entries to words


def _num(entry, key, default=None, real_scale=None):
    if key not in entry.fields:
        return default
    text = entry.fields[key]
    try:
        return int(text, 0)
    except ValueError:
        pass
    try:
        v = float(text)
    except ValueError:
        raise OdError(f"{entry.where}: {key}={text} is not a number") from None
    if real_scale is None:
        raise OdError(f"{entry.where}: {key}={text} must be an integer")
    return int(round(v * real_scale))


def _float(entry, key, default):
    if key not in entry.fields:
        return default
    try:
        v = float(entry.fields[key])
    except ValueError:
        raise OdError(f"{entry.where}: {key}={entry.fields[key]} is not a number") from None
    if math.isnan(v) or abs(v) > FLT_MAX:
        raise OdError(f"{entry.where}: {key}={entry.fields[key]} is not a single-precision value")
    return struct.unpack("<f", struct.pack("<f", v))[0]


def _field_range(entry, key, lo, hi, default=0):
    v = _num(entry, key, default)
    if not lo <= v <= hi:
        raise OdError(f"{entry.where}: {key}={v} outside {lo}..{hi}")
    return v


def _label(entry):
    return f"0x{entry.index:04X}" + (f".{entry.sub}" if entry.sub else "")


class Built:
    """One entry as stored: format word, values and facts for layout and checks."""

    def __init__(self, entry, fmt, values, var_bits, store_bytes, access):
        self.entry, self.fmt, self.values = entry, fmt, values
        self.var_bits, self.store_bytes, self.access = var_bits, store_bytes, access


def _words32(v):
    v &= 0xFFFFFFFF
    return [v & 0xFFFF, v >> 16]


def build_entry(entry):
    e = entry
    f = e.fields
    access = ACCESS.get(f.get("access", "ro"))
    if access is None:
        raise OdError(f"{e.where}: access={f['access']} (use ro, rw, wp or swp)")
    if "var" not in f:
        raise OdError(f"{e.where}: entry {_label(e)} has no variable (var=)")
    ro = access == 0
    if ro and any(k in f for k in ("default", "min", "max")):
        raise OdError(f"{e.where}: read-only entry {_label(e)} takes no default or limits")
    kind = e.kind
    values = []
    if kind in INT_TYPES:
        code, bits, signed = INT_TYPES[kind]
        lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        has_min, has_max = "min" in f, "max" in f
        if has_min != has_max:
            raise OdError(f"{e.where}: {_label(e)} needs both min and max, or neither")
        fmt = 0x0800 | (code << 8) | (0 if has_min else 0x80)
        d = _num(e, "default", 0)
        mn, mx = _num(e, "min", lo), _num(e, "max", hi)
        for name, v in (("default", d), ("min", mn), ("max", mx)):
            if not lo <= v <= hi:
                raise OdError(f"{e.where}: {name}={v} of {_label(e)} outside the range of {kind} ({lo}..{hi})")
        if mn > mx:
            raise OdError(f"{e.where}: min={mn} above max={mx} in {_label(e)}")
        if not mn <= d <= mx:
            raise OdError(f"{e.where}: default={d} of {_label(e)} outside its limits {mn}..{mx}")
        if bits == 32:
            values = _words32(d) + (_words32(mn) + _words32(mx) if has_min else [])
        else:
            values = [d & 0xFFFF] + ([mn & 0xFFFF, mx & 0xFFFF] if has_min else [])
        var_bits = 32 if bits == 32 else 16
        store = bits // 8
    elif kind in Q_TYPES:
        code, bits, signed = Q_TYPES[kind]
        q = _field_range(e, "q", 0, 31)
        scale = _field_range(e, "scale", 0, 31)
        fmt = 0x1000 | (code << 10) | (scale << 5) | q
        lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        d = _num(e, "default", 0, 1 << q)
        mn, mx = _num(e, "min", lo, 1 << q), _num(e, "max", hi, 1 << q)
        for name, v in (("default", d), ("min", mn), ("max", mx)):
            if not lo <= v <= hi:
                raise OdError(f"{e.where}: {name} of {_label(e)} outside the range of {kind}")
        if mn > mx:
            raise OdError(f"{e.where}: min above max in {_label(e)}")
        if not mn <= d <= mx:
            raise OdError(f"{e.where}: default={d} of {_label(e)} outside its limits {mn}..{mx}")
        values = (_words32(d) + _words32(mn) + _words32(mx)) if bits == 32 else [d & 0xFFFF, mn & 0xFFFF, mx & 0xFFFF]
        var_bits, store = bits, bits // 8
    elif kind == "bits":
        if any(k in f for k in ("min", "max")):
            raise OdError(f"{e.where}: bit field {_label(e)} takes no limits")
        width = _num(e, "width", None)
        if width is None:
            raise OdError(f"{e.where}: bit field {_label(e)} needs width=")
        if width > 8:
            raise OdError(f"{e.where}: bit field {_label(e)} is {width} bits wide; at most 8 bits "
                          f"travel through SDO and storage")
        if width < 1:
            raise OdError(f"{e.where}: bit field {_label(e)} needs a width of 1 to 8")
        offset = _field_range(e, "offset", 0, 15)
        if offset + width > 16:
            raise OdError(f"{e.where}: bit field {_label(e)} (bits {offset}..{offset + width - 1}) "
                          f"does not fit its 16-bit variable")
        fmt = 0x2000 | (width << 4) | offset
        d = _num(e, "default", 0)
        if not 0 <= d < (1 << width):
            raise OdError(f"{e.where}: default={d} of {_label(e)} outside its limits 0..{(1 << width) - 1}")
        values = [d]
        var_bits, store = 16, 1
    else:  # floats
        if kind == "float_pu":
            fmt = 0x3800 | _field_range(e, "scale", 0, 31)
        else:
            fmt = 0x3000 | (_field_range(e, "precision", 0, 3) << 9) | \
                (_field_range(e, "prefix", 0, 7) << 6) | _field_range(e, "units", 0, 63)
        d = _float(e, "default", 0.0)
        mn, mx = _float(e, "min", -FLT_MAX), _float(e, "max", FLT_MAX)
        if mn > mx:
            raise OdError(f"{e.where}: min above max in {_label(e)}")
        if not mn <= d <= mx:
            raise OdError(f"{e.where}: default={d} of {_label(e)} outside its limits {mn}..{mx}")
        for v in (d, mn, mx):
            values += _words32(struct.unpack("<I", struct.pack("<f", v))[0])
        var_bits, store = 32, 4
    for k in f:
        allowed = {"access", "text", "var", "default", "typedef", "callback"}
        allowed |= {"min", "max"} if kind in INT_TYPES or kind in Q_TYPES or kind in FLOAT_TYPES else set()
        allowed |= {"q", "scale"} if kind in Q_TYPES else set()
        allowed |= {"offset", "width"} if kind == "bits" else set()
        allowed |= {"precision", "prefix", "units"} if kind == "float_abs" else set()
        allowed |= {"scale"} if kind == "float_pu" else set()
        if k not in allowed:
            raise OdError(f"{e.where}: field '{k}' does not apply to {kind}")
    fmt |= access << 14
    if ro:
        values = []
    return Built(e, fmt, values, var_bits, store, access)


def entry_length(fmt):
    """Mirror of co_getODEParamLength."""
    if fmt >> 14 == 0:
        return 3
    cls = (fmt >> 12) & 3
    if cls == 2:
        return 4
    if cls == 3:
        return 9
    if cls == 0:
        if fmt & 0x400:
            return 5 if fmt & 0x80 else 9
        return 4 if fmt & 0x80 else 6
    return 9 if fmt & 0x400 else 6


# ------------------------------------------------------------------------------------------
# Tables


class Tables:
    pass


def _parse_var(text, record, where):
    """Returns (C++ lvalue of the variable, whether only its low 16 bits are meant)."""
    m = re.fullmatch(r"low16\((.+)\)", text)
    low16 = m is not None
    inner = m.group(1) if m else text
    if not re.fullmatch(r"@?[A-Za-z_][A-Za-z0-9_]*((\.|->)[A-Za-z_][A-Za-z0-9_]*|\[[0-9]+\])*", inner):
        raise OdError(f"{where}: var={text} is not a variable")
    lvalue = f"{record}.{inner[1:]}" if inner.startswith("@") else inner
    return lvalue, low16


def build(src, channel=1, form="plain", key=DEFAULT_KEY, base=0):
    if form not in ("plain", "scrambled"):
        raise OdError(f"form '{form}' (use plain or scrambled)")
    if not src.entries:
        raise OdError(f"{src.files[0] if src.files else '<source>'}: the dictionary has no entries")
    t = Tables()
    t.channel, t.form, t.key = channel, form, key
    t.record = f"co{channel}_vars"
    t.headers = src.headers
    indices = sorted(src.entries)
    t.tbl1, t.tbl2, t.typedefs, t.callbacks = [], [], [], []
    t.vars = []          # [(lvalue, low16)] in OD_TBL3 order
    var_slot = {}        # lvalue -> slot
    var_width = {}       # lvalue -> (bits, where)
    t.width_checks = []  # (lvalue, low16, bits, where, label)
    stored = []          # (index, Built) in dictionary order, for the layout
    t.entries = []       # (index, sub, fmt, length, offset) for tests and listings

    def encode(word, index):
        if form == "plain":
            return word
        return ((word + key - index) & 0xFFFF) ^ index

    def add_var(b):
        lvalue, low16 = _parse_var(b.entry.fields["var"], t.record, b.entry.where)
        bits = 16 if low16 else b.var_bits
        if low16 and b.var_bits != 16:
            raise OdError(f"{b.entry.where}: low16() only for 16-bit entries")
        keyv = ("low16:" if low16 else "") + lvalue
        prev = var_width.get(keyv)
        if prev and prev[0] != bits:
            raise OdError(f"{b.entry.where}: variable {lvalue} of {_label(b.entry)} is used as "
                          f"{bits} bits here and as {prev[0]} bits at {prev[1]}")
        var_width[keyv] = (bits, b.entry.where)
        if keyv not in var_slot:
            var_slot[keyv] = len(t.vars)
            t.vars.append((lvalue, low16))
            t.width_checks.append((lvalue, low16, 32 if low16 else bits, b.entry.where, _label(b.entry),
                                   b.entry.kind))
        return var_slot[keyv]

    for index in indices:
        head = src.entries[index]
        offset = len(t.tbl2)
        if offset > 0xFFFF:
            raise OdError(f"{head.where}: OD_TBL2 exceeds 65535 words")
        t.tbl1 += [index, offset]
        td = _num(head, "typedef", 0)
        if not 0 <= td <= 0xFFFF:
            raise OdError(f"{head.where}: typedef={td} is not a 16-bit word")
        t.typedefs.append(td)
        cb = head.fields.get("callback", "none")
        if cb != "none" and not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", cb):
            raise OdError(f"{head.where}: callback={cb} is not a function name")
        t.callbacks.append(None if cb == "none" else cb)
        text_of = lambda e: _field_range(e, "text", 0, 0xFFFF)
        if head.kind == "record":
            for k in head.fields:
                if k not in ("text", "typedef", "callback"):
                    raise OdError(f"{head.where}: field '{k}' does not apply to a record head")
            if not head.subs:
                raise OdError(f"{head.where}: record 0x{index:04X} has no sub-entries")
            if len(head.subs) > 255:
                raise OdError(f"{head.where}: record 0x{index:04X} has more than 255 sub-entries")
            built = [build_entry(s) for s in head.subs]
            sublen = max(entry_length(b.fmt) for b in built)
            t.tbl2 += [encode(len(built), index), text_of(head), sublen - 2]
            t.entries.append((index, 0, len(built), 3, offset))
            for b in built:
                at = len(t.tbl2)
                words = [encode(b.fmt, index), text_of(b.entry), add_var(b)] + b.values
                words += [0] * (sublen - len(words))
                t.tbl2 += words
                t.entries.append((index, b.entry.sub, b.fmt, entry_length(b.fmt), at))
                stored.append((index, b))
        else:
            b = build_entry(head)
            t.tbl2 += [encode(b.fmt, index), text_of(head), add_var(b)] + b.values
            t.entries.append((index, 0, b.fmt, entry_length(b.fmt), offset))
            stored.append((index, b))

    # Storage layout: blocks in order (range 1 RW, WP, SWP, range 2 ...), each followed by its
    # check word; an empty block is only its check word.
    t.layout = []
    addr = base
    for r in range(1, 7):
        for access in (1, 2, 3):
            size = sum(b.store_bytes for idx, b in stored if idx >> 12 == r and b.access == access)
            start, crc = addr, addr + size
            if crc + 2 > 0x10000:
                raise OdError("storage layout exceeds the 16-bit address range of parameter memory")
            t.layout += [start, crc]
            addr = crc + 2
    t.layout_end = addr
    # First-index offsets (words in OD_TBL1): the first index of each thousand, or for a
    # thousand without indices the next index above it; past the last index the last pair,
    # so that a walk over an empty range stops at once instead of reading beyond the table.
    t.first = []
    n = len(indices)
    for r in range(1, 7):
        pos = next((i for i, idx in enumerate(indices) if idx >> 12 >= r), n - 1)
        t.first.append(2 * pos)
    t.count = n
    return t


# ------------------------------------------------------------------------------------------
# C++ output

RANGE_NAMES = ["rw", "rwCRC", "rwp", "rwpCRC", "rwps", "rwpsCRC"]


def _hexlist(words, per_line=12):
    out = []
    for i in range(0, len(words), per_line):
        out.append("    " + ", ".join(f"0x{w:04X}" for w in words[i:i + per_line]) + ",")
    return "\n".join(out)


def emit(t, namespace=None, header_name="cood.h", form_check=True, source_name="", tbl2_of=None):
    """tbl2_of: the channel whose OD_TBL2 this one takes, being byte for byte the same (its
    generated unit is in the same link); None: a table of its own."""
    c, P, p = t.channel, f"CO{t.channel}", f"co{t.channel}"
    layout_names = [f"{p}_SPIrange{r}{n}" for r in range(1, 7) for n in RANGE_NAMES]
    first_names = [f"{p}_first{r}000" for r in range(1, 7)]
    ns_open = f"namespace {namespace} {{\n" if namespace else ""
    ns_close = f"}}  // namespace {namespace}\n" if namespace else ""
    gen = f"// Generated by tools/odgen from {source_name}; do not edit.\n"

    h = [gen, "#pragma once", "#include <cstdint>", "", '#include "canopen/co_od.h"', "", ns_open,
         f"extern const uint16_t {p}_numOfInd;",
         f"extern const uint16_t {P}_OD_TBL1[{2 * t.count}];",
         *([f"extern const uint16_t {P}_OD_TBL2[{len(t.tbl2)}];"] if tbl2_of is None else
           [f"extern const uint16_t CO{tbl2_of}_OD_TBL2[{len(t.tbl2)}];",
            f"// Byte for byte channel {tbl2_of}'s table: the channels share it.",
            f"inline constexpr const uint16_t (&{P}_OD_TBL2)[{len(t.tbl2)}] = CO{tbl2_of}_OD_TBL2;"]),
         f"extern void* const {P}_OD_TBL3[{len(t.vars)}];",
         f"extern const uint16_t {P}_TYPE_DEF_TABLE[{t.count}];",
         f"extern const TCoODCallback {P}_OD_CALLBACK_TBL[{t.count}];"]
    h += [f"extern const uint16_t {n};" for n in layout_names + first_names]
    h += ["// MD5 of the tables (index, entry records, type definitions): the dictionary's version,",
          "// as the traction images expose it for the service tool.",
          f"extern uint32_t {p}_odHash[4];"]
    h += [f"extern TCoodLinks {P}_LINKS;", f"// Bytes of parameter memory the channel's blocks use.",
          f"inline constexpr uint16_t {P}_STORAGE_END = {t.layout_end};", ns_close]

    cpp = [gen, f'#include "{header_name}"', "", '#include "canopen/co_odvars.h"']
    cpp += [f'#include "{hd}"' for hd in t.headers]
    cpp += ["", "// Same scrambling constant as the decoder."]
    cpp += [f"static_assert(CO_OD_SCRAMBLE_KEY == 0x{t.key:04X}, \"odgen and co_decodeFormat disagree on K\");"
            if t.form == "scrambled" else "// (plain form: no constant involved)"]
    if form_check:
        want = 1 if t.form == "scrambled" else 0
        cpp.append(f"static_assert(CO_OD_SCRAMBLED == {want}, \"dictionary stored {t.form} but this image "
                   f"decodes {'plain' if want else 'scrambled'}\");")
    cpp.append("")
    for lvalue, low16, bits, where, label, kind in t.width_checks:
        cpp.append(f"static_assert(sizeof({lvalue}) == {bits // 8}, \"{where}: {label} is {kind}"
                   f"{' kept in the low half of' if low16 else ' and needs'} a {bits}-bit variable\");")
    if any(low16 for _, low16 in t.vars):
        cpp.append("static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, \"low16() needs a little-endian target\");")
    cbs = sorted({cb for cb in t.callbacks if cb})
    cpp += [""] + [f"void {cb}(CO_OD_CALLBACK_ARGS);" for cb in cbs]
    cpp += ["", ns_open]
    cpp.append(f"constinit const uint16_t {p}_numOfInd = {t.count};")
    cpp.append(f"constinit const uint16_t {P}_OD_TBL1[{2 * t.count}] = {{\n{_hexlist(t.tbl1, 8)}\n}};")
    if tbl2_of is None:
        cpp.append(f"constinit const uint16_t {P}_OD_TBL2[{len(t.tbl2)}] = {{\n{_hexlist(t.tbl2)}\n}};")
    var_lines = []
    for lvalue, low16 in t.vars:
        # low16(): the address of a little-endian 32-bit word is that of its low half.
        var_lines.append(f"    &({lvalue}),{'  // low half' if low16 else ''}")
    cpp.append(f"constinit void* const {P}_OD_TBL3[{len(t.vars)}] = {{\n" + "\n".join(var_lines) + "\n};")
    cpp.append(f"constinit const uint16_t {P}_TYPE_DEF_TABLE[{t.count}] = {{\n{_hexlist(t.typedefs)}\n}};")
    digest = hashlib.md5(struct.pack(f"<{len(t.tbl1) + len(t.tbl2) + len(t.typedefs)}H",
                                     *(t.tbl1 + t.tbl2 + t.typedefs))).digest()
    words = struct.unpack("<4I", digest)
    cpp.append(f"constinit uint32_t {p}_odHash[4] = {{" + ", ".join(f"0x{w:08X}u" for w in words) + "};")
    cb_lines = [f"    {('::' + cb) if cb else 'nullptr'},  // 0x{t.tbl1[2 * i]:04X}" for i, cb in enumerate(t.callbacks)]
    cpp.append(f"constinit const TCoODCallback {P}_OD_CALLBACK_TBL[{t.count}] = {{\n" + "\n".join(cb_lines) + "\n};")
    cpp.append("")
    for name, v in zip(layout_names, t.layout):
        cpp.append(f"constinit const uint16_t {name} = {v};")
    for name, v in zip(first_names, t.first):
        cpp.append(f"constinit const uint16_t {name} = {v};")
    links = [f"&{p}_numOfInd", f"{P}_OD_TBL1", f"{P}_OD_TBL2", f"{P}_OD_TBL3", f"{P}_TYPE_DEF_TABLE",
             f"{P}_OD_CALLBACK_TBL"] + [f"&{n}" for n in layout_names + first_names]
    cpp.append(f"\nconstinit TCoodLinks {P}_LINKS = {{\n" + "\n".join(f"    {l}," for l in links) + "\n};")
    cpp += ["", ns_close]
    return "\n".join(cpp), "\n".join(h)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Generate the dictionary tables of one channel.")
    ap.add_argument("source")
    ap.add_argument("--out-cpp", required=True)
    ap.add_argument("--out-h", required=True)
    ap.add_argument("--channel", type=int, default=1, choices=(1, 2))
    ap.add_argument("--form", choices=("plain", "scrambled"), required=True)
    ap.add_argument("--key", type=lambda s: int(s, 0), default=DEFAULT_KEY)
    ap.add_argument("--base", type=lambda s: int(s, 0), default=0, help="first byte of the blocks")
    ap.add_argument("--namespace")
    ap.add_argument("--share-tbl2", action="store_true",
                    help="channel 2: take channel 1's OD_TBL2 (generated from the same source into the "
                         "same link) where the two are byte for byte the same")
    ap.add_argument("--no-form-check", action="store_true",
                    help="do not require the image's decoder to match the form (test fixtures)")
    ap.add_argument("-D", dest="defines", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--depfile")
    a = ap.parse_args(argv)
    defines = {}
    for d in a.defines:
        name, eq, value = d.partition("=")
        if not eq:
            ap.error(f"-D {d}: NAME=VALUE")
        defines[name] = parse_value(value)
    defines.setdefault("CHANNEL", a.channel)  # lets a source name its channel's own symbols
    try:
        src = load(a.source, defines)
        t = build(src, a.channel, a.form, a.key, a.base)
        tbl2_of = None
        if a.share_tbl2 and a.channel == 2 and build(src, 1, a.form, a.key, a.base).tbl2 == t.tbl2:
            tbl2_of = 1
        cpp, h = emit(t, a.namespace, os.path.basename(a.out_h), not a.no_form_check,
                      os.path.basename(a.source), tbl2_of)
    except OdError as e:
        print(f"odgen: error: {e}", file=sys.stderr)
        return 2
    for path, text in ((a.out_cpp, cpp), (a.out_h, h)):
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if a.depfile:
        with open(a.depfile, "w", encoding="utf-8") as f:
            f.write(f"{a.out_cpp}: " + " ".join(p.replace(" ", "\\ ") for p in src.files) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
