#!/usr/bin/env python3
"""End-to-end tests of the jls command line: usage, round trips through both
roads of the filter, BMP input and output, refusals and failures.

usage: cli_test.py --jls PATH [--wrapper CMD] [unittest arguments, e.g. a class name]
"""

import json
import os
import random
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

JLS = []  # the command that runs the tool, with any wrapper in front


def run(*args):
    p = subprocess.run(JLS + [str(a) for a in args], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


# ---- image files -------------------------------------------------------------

def pnm_bytes(width, height, comps, maxval, samples, comment=False):
    """A binary PGM/PPM in the tool's own layout of the header (comment=False)."""
    head = b'%s\n%s%d %d\n%d\n' % (b'P5' if comps == 1 else b'P6', b'# made by the tests\n' if comment else b'',
                                   width, height, maxval)
    return head + (struct.pack('>%dH' % len(samples), *samples) if maxval > 255 else bytes(samples))


def write_pnm(path, width, height, comps, maxval, samples):
    with open(path, 'wb') as f:
        f.write(pnm_bytes(width, height, comps, maxval, samples, comment=True))


def read_pnm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height, maxval = fields
    comps = 1 if data[:2] == b'P5' else 3
    count = width * height * comps
    raster = data[pos:]
    samples = list(struct.unpack('>%dH' % count, raster)) if maxval > 255 else list(raster)
    assert len(samples) == count, 'raster of %d samples, expected %d' % (len(samples), count)
    return width, height, comps, maxval, samples


def write_bmp(path, width, height, comps, samples, top_down=False, palette=None):
    bits = 8 if comps == 1 else 24
    row_bytes = (bits * width + 31) // 32 * 4
    if palette is None:
        palette = [(i, i, i) for i in range(256)] if comps == 1 else []
    pal = b''.join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    offset = 14 + 40 + len(pal)
    rows = []
    for y in range(height):
        row = samples[y * width * comps:(y + 1) * width * comps]
        if comps == 3:
            row = [v for x in range(width) for v in (row[3 * x + 2], row[3 * x + 1], row[3 * x])]
        rows.append(bytes(row) + b'\0' * (row_bytes - width * comps))
    raster = b''.join(rows if top_down else rows[::-1])
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', offset + len(raster), 0, 0, offset))
        f.write(struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bits, 0,
                            len(raster), 2835, 2835, len(palette), 0))
        f.write(pal + raster)


def read_bmp(path):
    with open(path, 'rb') as f:
        d = f.read()
    assert d[:2] == b'BM'
    offset, = struct.unpack_from('<I', d, 10)
    _, width, height, _, bits, comp = struct.unpack_from('<IiiHHI', d, 14)
    assert comp == 0 and bits in (8, 24)
    comps = 1 if bits == 8 else 3
    row_bytes = (bits * width + 31) // 32 * 4
    if bits == 8:
        palette = [tuple(d[54 + 4 * i:54 + 4 * i + 3]) for i in range(256)]
        assert all(p == (i, i, i) for i, p in enumerate(palette)), 'palette is not the grey ramp'
    samples = []
    for y in range(abs(height)):
        stored = y if height < 0 else abs(height) - 1 - y
        row = d[offset + stored * row_bytes:offset + stored * row_bytes + width * comps]
        if comps == 3:
            row = [v for x in range(width) for v in (row[3 * x + 2], row[3 * x + 1], row[3 * x])]
        samples += list(row)
    return width, abs(height), comps, samples


def picture(width, height, comps, maxval, seed):
    """A smooth picture with a little noise: compressible, yet every code path runs."""
    rnd = random.Random(seed)
    out = []
    for y in range(height):
        for x in range(width):
            for c in range(comps):
                base = (x * 7 + y * 5 + c * 40) * maxval // (7 * width + 5 * height + 80)
                out.append(min(maxval, max(0, base + rnd.randint(-2, 2) * (maxval // 255 + 1))))
    return out


def noise(width, height, comps, maxval, seed):
    rnd = random.Random(seed)
    return [rnd.randint(0, maxval) for _ in range(width * height * comps)]


_png_support = []


def tool_has_png():
    """Whether this build of the tool was made with PNG support."""
    if not _png_support:
        with tempfile.TemporaryDirectory(prefix='jls-png-') as folder:
            with open(os.path.join(folder, 'p.png'), 'wb') as f:
                f.write(png_bytes(1, 1, 0, 8, [0]))
            _, _, err = run('encode', os.path.join(folder, 'p.png'), os.path.join(folder, 'p.jls'))
            _png_support.append('no PNG support' not in err)
    return _png_support[0]


class ToolTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix='jls-cli-')
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, *args):
        code, out, err = run(*args)
        self.assertEqual(code, 0, 'jls %s failed: %s' % (' '.join(map(str, args)), err))
        return out, err

    def fails(self, status, *args, message=None):
        code, out, err = run(*args)
        self.assertEqual(code, status, 'jls %s: exit %d, stderr %r' % (' '.join(map(str, args)), code, err))
        self.assertTrue(err.startswith('jls: '), err)
        if message:
            self.assertIn(message, err)
        return err

    def assertOnlyFiles(self, *names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names), 'temporary or partial files left behind')

    def read_bytes(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()


class UsageTests(ToolTest):
    def test_help_version_and_usage_errors(self):
        out = self.ok('--help')[0]
        self.assertIn('Usage', out)
        for command in ('info', 'check', 'decode', 'encode'):
            self.assertIn(command, out)
        self.assertIn('Exit status', out)
        for args in (['help', 'encode'], ['encode', '--help'], ['encode', '-h']):
            with self.subTest(args=args):
                self.assertIn('--near', self.ok(*args)[0])
        self.assertRegex(self.ok('--version')[0], r'^jls \d+\.\d+.*library')
        self.assertEqual(self.ok('-V')[0], self.ok('--version')[0])
        write_pnm(self.path('a.pgm'), 8, 8, 1, 255, picture(8, 8, 1, 255, 1))
        a = self.path('a.pgm')
        cases = [
            ([], 'no command'),
            (['bogus'], 'bogus'),
            (['help', 'bogus'], 'bogus'),
            (['info'], 'files is required'),
            (['encode', a], 'IN OUT'),
            (['encode', a, self.path('o.jls'), self.path('p.jls')], 'IN OUT'),
            (['encode', a, self.path('o.jls'), '--near'], '--near'),
            (['encode', a, self.path('o.jls'), '--near', 'x'], '--near'),
            (['encode', a, self.path('o.jls'), '--near', '256'], '--near'),
            (['encode', a, self.path('o.jls'), '--near=-1'], '--near'),
            (['encode', a, self.path('o.jls'), '--ilv', '3'], '--ilv'),
            (['encode', a, self.path('o.jls'), '--json'], '--json'),
            (['encode', a, '-o', self.path('d'), '-j', '0'], '--jobs'),
            (['decode', self.path('x.jls'), self.path('o.txt')], 'unknown output type'),
            (['decode', self.path('x.jls'), self.path('o.pgm'), '--to', 'gif'], '--to'),
            (['info', self.path('missing.jls')], 'cannot open'),
            (['encode', self.path('missing.pgm'), self.path('o.jls')], 'cannot open'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(2, *args, message=message)
        self.assertOnlyFiles('a.pgm')

    def test_double_dash_ends_the_options(self):
        write_pnm(self.path('-n.pgm'), 8, 8, 1, 255, picture(8, 8, 1, 255, 1))
        os.chdir(self.dir)
        try:
            self.ok('encode', '--', '-n.pgm', '-n.jls')
        finally:
            os.chdir('/')
        self.assertEqual(self.read_bytes('-n.jls')[:2], b'\xff\xd8')

    def test_names_beyond_ascii(self):
        # Names travel as UTF-8 arguments, UTF-16 to the filter's file exports.
        src = self.path('bild-\u00e4\u4e2d.pgm')
        samples = picture(16, 8, 1, 255, 9)
        write_pnm(src, 16, 8, 1, 255, samples)
        self.ok('encode', src, self.path('str\u00f6m-\u4e2d.jls'))
        self.ok('decode', self.path('str\u00f6m-\u4e2d.jls'), self.path('zur\u00fcck.pgm'))
        self.assertEqual(read_pnm(self.path('zur\u00fcck.pgm'))[4], samples)
        self.assertIn('"width": 16', self.ok('info', self.path('str\u00f6m-\u4e2d.jls'), '--json')[0])


class RoundTripTests(ToolTest):
    """Encode and decode through both roads: the same stream, the same decode."""

    # name, components, maxval, ilv, near: the decode gives back the same maxval
    CASES = [
        ('grey8', 1, 255, None, 0),
        ('grey8-near3', 1, 255, None, 3),
        ('grey12', 1, 4095, None, 0),
        ('grey12-near3', 1, 4095, None, 3),
        ('grey16', 1, 65535, None, 0),
        ('grey-maxval1000', 1, 1000, None, 0),
        ('grey-maxval1000-near2', 1, 1000, None, 2),
        ('grey-maxval1', 1, 1, None, 0),
        ('rgb-ilv0', 3, 255, 0, 0),
        ('rgb-ilv1', 3, 255, 1, 0),
        ('rgb-ilv2', 3, 255, 2, 0),
        ('rgb-ilv2-near3', 3, 255, 2, 3),
        ('rgb-default-ilv', 3, 255, None, 0),
        ('rgb16-ilv0', 3, 65535, 0, 0),
        ('rgb16-ilv2', 3, 65535, 2, 0),
        ('rgb-maxval1000-ilv1', 3, 1000, 1, 0),
        ('rgb-maxval100-ilv2-near1', 3, 100, 2, 1),
    ]

    def test_round_trips(self):
        width, height = 37, 23  # odd width: padded rows, an unpaired 12-bit sample
        for name, comps, maxval, ilv, near in self.CASES:
            with self.subTest(name):
                samples = picture(width, height, comps, maxval, seed=len(name))
                src = self.path(name + ('.pgm' if comps == 1 else '.ppm'))
                write_pnm(src, width, height, comps, maxval, samples)
                opts = ['--near', near] + ([] if ilv is None else ['--ilv', ilv])
                self.ok('encode', src, self.path(name + '.jls'), *opts)
                self.ok('encode', src, self.path(name + '.mem.jls'), *opts, '--memory')
                self.assertEqual(self.read_bytes(name + '.jls'), self.read_bytes(name + '.mem.jls'),
                                 'the two encoding roads wrote different streams')
                out = self.path(name + '.out.pnm')
                self.ok('decode', self.path(name + '.jls'), out)
                self.ok('decode', self.path(name + '.jls'), self.path(name + '.mem.pnm'), '--memory')
                self.assertEqual(self.read_bytes(name + '.out.pnm'), self.read_bytes(name + '.mem.pnm'),
                                 'fltLoad and fltLoadBuffer decodes differ')
                w, h, c, m, got = read_pnm(out)
                self.assertEqual((w, h, c, m), (width, height, comps, maxval))
                worst = max(abs(a - b) for a, b in zip(got, samples))
                self.assertLessEqual(worst, near)
                if near == 0:
                    self.assertEqual(self.read_bytes(name + '.out.pnm'), pnm_bytes(width, height, comps, maxval, samples))
                info = json.loads(self.ok('info', self.path(name + '.jls'), '--json')[0])
                self.assertEqual((info['NEAR'], info['ILV'], info['MAXVAL'], info['P']),
                                 (near, 1 if ilv is None and comps == 3 else ilv or 0, maxval,
                                  max(2, maxval.bit_length())))

    def test_ilv_on_grey_is_ignored_with_a_note(self):
        write_pnm(self.path('g.pgm'), 16, 16, 1, 255, picture(16, 16, 1, 255, 3))
        _, err = self.ok('encode', self.path('g.pgm'), self.path('g.jls'), '--ilv', '2')
        self.assertIn('ignored', err)
        self.assertEqual(json.loads(self.ok('info', self.path('g.jls'), '--json')[0])['ILV'], 0)

    def test_output_replaces_an_existing_longer_file(self):
        write_pnm(self.path('g.pgm'), 16, 16, 1, 255, picture(16, 16, 1, 255, 3))
        for extra in ([], ['--memory']):
            with open(self.path('g.jls'), 'wb') as f:
                f.write(b'\xAA' * 100000)
            self.ok('encode', self.path('g.pgm'), self.path('g.jls'), *extra)
            self.assertEqual(self.read_bytes('g.jls')[-2:], b'\xff\xd9')
        self.assertOnlyFiles('g.pgm', 'g.jls')


class ExactnessTests(ToolTest):
    """PNM -> JPEG-LS -> PNM gives back the same file, byte for byte, at every
    maxval, on both roads of both directions."""

    GREY_MAXVALS = [1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 63, 100, 127, 128, 200, 254, 255, 256, 511, 1000, 1023, 1024,
                    2047, 4000, 4095, 4096, 8191, 10000, 16383, 32767, 32768, 40000, 65534, 65535]
    COLOUR = [(255, 0), (255, 1), (255, 2), (65535, 0), (65535, 1), (65535, 2), (1000, 0), (1000, 2), (100, 1),
              (4095, 1), (3, 2)]

    def round_trip(self, name, comps, maxval, ilv, samples, width, height):
        expected = pnm_bytes(width, height, comps, maxval, samples)
        with open(self.path(name + '.pnm'), 'wb') as f:
            f.write(expected)
        opts = [] if ilv is None else ['--ilv', ilv]
        self.ok('encode', self.path(name + '.pnm'), self.path(name + '.jls'), *opts)
        self.ok('encode', self.path(name + '.pnm'), self.path(name + '.m.jls'), '--memory', *opts)
        self.assertEqual(self.read_bytes(name + '.jls'), self.read_bytes(name + '.m.jls'))
        for extra in ([], ['--memory']):
            self.ok('decode', self.path(name + '.jls'), self.path(name + '.out.pnm'), *extra)
            self.assertEqual(self.read_bytes(name + '.out.pnm'), expected, 'decode %s' % extra)

    def test_representative_maxvals(self):
        width, height = 33, 16
        for maxval in self.GREY_MAXVALS:
            with self.subTest(maxval=maxval):
                samples = picture(width, height, 1, maxval, seed=maxval)
                samples[0], samples[-1] = maxval, 0  # both ends of the range
                self.round_trip('g%d' % maxval, 1, maxval, None, samples, width, height)
        for maxval, ilv in self.COLOUR:
            with self.subTest(maxval=maxval, ilv=ilv):
                samples = picture(width, height, 3, maxval, seed=maxval + ilv)
                self.round_trip('c%d-%d' % (maxval, ilv), 3, maxval, ilv, samples, width, height)

    def test_grey_maxval_sweep(self):
        # One batch each way over small images: every maxval up to 1100, every
        # 61st above, and those beside each power of two.
        maxvals = set(range(1, 1101)) | set(range(1101, 65536, 61))
        maxvals |= {v for k in range(1, 17) for v in ((1 << k) - 1, 1 << k, (1 << k) + 1) if v <= 65535}
        os.mkdir(self.path('in'))
        for maxval in sorted(maxvals):
            samples = [maxval, 0, maxval // 2, maxval // 3, 1 % (maxval + 1), maxval]
            with open(self.path('in/%05d.pgm' % maxval), 'wb') as f:
                f.write(pnm_bytes(3, 2, 1, maxval, samples))
        inputs = sorted(os.listdir(self.path('in')))
        for start in range(0, len(inputs), 8192):  # command lines of a bounded length
            part = inputs[start:start + 8192]
            self.ok('encode', *[self.path('in/' + n) for n in part], '-o', self.path('jls'), '-q')
            self.ok('decode', *[self.path('jls/' + n[:-4] + '.jls') for n in part], '-o', self.path('out'), '-q')
        differ = [n for n in inputs if self.read_bytes('in/' + n) != self.read_bytes('out/' + n)]
        self.assertEqual(differ, [])


def png_bytes(width, height, color_type, depth, samples, interlace=0, trns=False):
    """A PNG made with zlib alone: colour type 0 (grey), 2 (RGB), 3 (palette), 4 or 6 (alpha)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    per_row = width * channels
    raw = bytearray()
    for y in range(height):
        row = samples[y * per_row:(y + 1) * per_row]
        raw.append(0)
        raw += struct.pack('>%dH' % len(row), *row) if depth == 16 else bytes(row)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, interlace))
    if color_type == 3:
        out += chunk(b'PLTE', bytes(range(48)))
    if trns:
        out += chunk(b'tRNS', b'\0\0')
    return out + chunk(b'IDAT', zlib.compress(bytes(raw))) + chunk(b'IEND', b'')


def read_png_samples(data):
    """Width, height, channels, depth and samples of a non-interlaced PNG written with filter type 0..4."""
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, color_type = header[:4]
    channels = 1 if color_type == 0 else 3
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    flat = b''.join(rows)
    samples = list(struct.unpack('>%dH' % (len(flat) // 2), flat)) if depth == 16 else list(flat)
    return width, height, channels, depth, samples


class FormatTests(ToolTest):
    """PNG, PAM and ASCII PNM keep every sample through JPEG-LS and back."""

    def test_png_in_and_out(self):
        if not tool_has_png():
            self.skipTest('this build of the tool has no PNG support')
        width, height = 23, 9
        for color_type, depth in ((0, 8), (0, 16), (2, 8), (2, 16)):
            comps = 1 if color_type == 0 else 3
            maxval = (1 << depth) - 1
            samples = picture(width, height, comps, maxval, seed=depth + comps)
            with self.subTest(color_type=color_type, depth=depth):
                with open(self.path('in.png'), 'wb') as f:
                    f.write(png_bytes(width, height, color_type, depth, samples))
                self.ok('encode', self.path('in.png'), self.path('p.jls'))
                self.ok('decode', self.path('p.jls'), self.path('p.pnm'))
                self.assertEqual(self.read_bytes('p.pnm'), pnm_bytes(width, height, comps, maxval, samples))
                self.ok('decode', self.path('p.jls'), self.path('out.png'))
                self.assertEqual(read_png_samples(self.read_bytes('out.png')),
                                 (width, height, comps, depth, samples))

    def test_png_refusals(self):
        if not tool_has_png():
            self.skipTest('this build of the tool has no PNG support')
        cases = [
            (png_bytes(4, 4, 6, 8, [1] * 64), 'alpha'),
            (png_bytes(4, 4, 4, 8, [1] * 32), 'alpha'),
            (png_bytes(4, 4, 3, 8, [1] * 16), 'palette'),
            (png_bytes(4, 4, 0, 8, [1] * 16, trns=True), 'transparency'),
            (png_bytes(4, 4, 0, 8, [1] * 16)[:-30], 'PNG'),
            # 3.6 GB of 16-bit RGB declared in a few hundred bytes: refused before any allocation.
            (png_bytes(49151, 12320, 2, 16, []), 'cannot hold a 49151 x 12320 image'),
        ]
        for data, message in cases:
            with self.subTest(message):
                with open(self.path('bad.png'), 'wb') as f:
                    f.write(data)
                self.fails(2, 'encode', self.path('bad.png'), self.path('o.jls'), message=message)
        write_pnm(self.path('g.pgm'), 8, 8, 1, 1000, picture(8, 8, 1, 1000, 1))
        self.ok('encode', self.path('g.pgm'), self.path('g.jls'))
        self.fails(2, 'decode', self.path('g.jls'), self.path('g.png'), message='maxval 1000')
        self.assertFalse(os.path.exists(self.path('o.jls')) or os.path.exists(self.path('g.png')))

    def test_pam_and_ascii_pnm(self):
        width, height = 11, 5
        for comps, maxval in ((1, 255), (1, 1), (3, 255), (3, 65535), (1, 1000)):
            samples = picture(width, height, comps, maxval, seed=comps * maxval)
            expected = pnm_bytes(width, height, comps, maxval, samples)
            tuple_type = b'RGB' if comps == 3 else b'BLACKANDWHITE' if maxval == 1 else b'GRAYSCALE'
            raster = expected[len(expected) - len(samples) * (2 if maxval > 255 else 1):]
            pam = b'P7\n# comment\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (
                width, height, comps, maxval, tuple_type) + raster
            ascii_pnm = b'%s\n%d %d\n%d\n' % (b'P2' if comps == 1 else b'P3', width, height, maxval)
            ascii_pnm += b'\n'.join(b' '.join(b'%d' % v for v in samples[i:i + 17]) for i in range(0, len(samples), 17))
            for name, data in (('in.pam', pam), ('in.ascii', ascii_pnm)):
                with self.subTest(name, comps=comps, maxval=maxval):
                    with open(self.path(name), 'wb') as f:
                        f.write(data)
                    self.ok('encode', self.path(name), self.path('x.jls'))
                    self.ok('decode', self.path('x.jls'), self.path('x.pnm'))
                    self.assertEqual(self.read_bytes('x.pnm'), expected)
                    self.ok('decode', self.path('x.jls'), self.path('x.pam'))
                    self.assertEqual(self.read_bytes('x.pam'), pam.replace(b'# comment\n', b'').replace(
                        b'BLACKANDWHITE', b'GRAYSCALE'))


class BmpTests(ToolTest):
    def test_bmp_in_and_out(self):
        width, height = 19, 7
        for comps in (1, 3):
            samples = picture(width, height, comps, 255, seed=comps)
            for top_down in (False, True):
                with self.subTest(comps=comps, top_down=top_down):
                    write_bmp(self.path('in.bmp'), width, height, comps, samples, top_down)
                    self.ok('encode', self.path('in.bmp'), self.path('in.jls'))
                    self.ok('decode', self.path('in.jls'), self.path('out.bmp'))
                    self.assertEqual(read_bmp(self.path('out.bmp')), (width, height, comps, samples))
                    self.ok('decode', self.path('in.jls'), self.path('out.pnm'))
                    self.assertEqual(read_pnm(self.path('out.pnm'))[4], samples)

    def test_grey_palette_in_another_order_keeps_the_grey_levels(self):
        palette = [(255 - i, 255 - i, 255 - i) for i in range(256)]
        indexes = picture(9, 9, 1, 255, seed=5)
        write_bmp(self.path('inv.bmp'), 9, 9, 1, indexes, palette=palette)
        self.ok('encode', self.path('inv.bmp'), self.path('inv.jls'))
        self.ok('decode', self.path('inv.jls'), self.path('inv.pgm'))
        self.assertEqual(read_pnm(self.path('inv.pgm'))[4], [255 - i for i in indexes])

    def test_wide_samples_cannot_become_bmp(self):
        write_pnm(self.path('g.pgm'), 16, 16, 1, 65535, picture(16, 16, 1, 65535, 1))
        self.ok('encode', self.path('g.pgm'), self.path('g.jls'))
        self.fails(2, 'decode', self.path('g.jls'), self.path('g.bmp'), message='BMP')
        self.assertOnlyFiles('g.pgm', 'g.jls')


class RefusalTests(ToolTest):
    """What the filter cannot encode is refused, exit 2, with no output file."""

    def test_refusals(self):
        colours = [(i, 255 - i, i // 2) for i in range(256)]
        write_bmp(self.path('colour.bmp'), 8, 8, 1, picture(8, 8, 1, 255, 2), palette=colours)
        short = [(i, i, i) for i in range(4)]
        write_bmp(self.path('short-palette.bmp'), 8, 8, 1, [7] * 64, palette=short)
        write_pnm(self.path('cut.pgm'), 40, 40, 1, 255, picture(40, 40, 1, 255, 1))
        with open(self.path('cut.pgm'), 'r+b') as f:
            f.truncate(os.path.getsize(self.path('cut.pgm')) - 1)
        raw_files = {
            'above.pgm': b'P5 2 1 100\n\x10\xff',
            'huge.pgm': b'P5 65535 65535 255\n\0\0\0',
            'wide.pgm': b'P5 65536 1 255\n' + b'\0' * 65536,
            'ascii.pgm': b'P2 2 2 255\n0 1 2\n',
            'alpha.pam': b'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\0\0',
            'header.pgm': b'P5 12',
            'empty.pgm': b'P5 0 4 255\n',
            'cut.bmp': b'BM' + b'\0' * 30,
        }
        for name, data in raw_files.items():
            with open(self.path(name), 'wb') as f:
                f.write(data)
        cases = [
            ('colour.bmp', 'colours'),
            ('short-palette.bmp', 'past the palette'),
            ('cut.pgm', 'truncated'),
            ('above.pgm', 'above maxval'),
            ('huge.pgm', 'truncated'),
            ('wide.pgm', 'width above 65535'),
            ('ascii.pgm', 'truncated'),
            ('alpha.pam', 'alpha'),
            ('header.pgm', 'truncated'),
            ('empty.pgm', 'empty'),
            ('cut.bmp', 'truncated'),
        ]
        for name, message in cases:
            for extra in ([], ['--memory']):
                with self.subTest(name, memory=bool(extra)):
                    self.fails(2, 'encode', self.path(name), self.path('out.jls'), *extra, message=message)
        self.assertFalse(os.path.exists(self.path('out.jls')))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith('.')], [])

    def test_near_above_half_maxval_is_refused(self):
        write_pnm(self.path('g.pgm'), 16, 16, 1, 255, picture(16, 16, 1, 255, 1))
        self.fails(2, 'encode', self.path('g.pgm'), self.path('g.jls'), '--near', '128', message='127')
        self.ok('encode', self.path('g.pgm'), self.path('g.jls'), '--near', '127')


class MangledInputTests(ToolTest):
    """Hostile images and streams never crash the tool: bytes of the headers
    changed and files cut short at random, every run ends in an orderly exit
    and a failed run leaves no output behind."""

    def mangled_versions(self, data, seed, header_bytes, values, count):
        rnd = random.Random(seed)
        for trial in range(count):
            mangled = bytearray(data)
            if trial % 3 == 0:
                mangled = mangled[:rnd.randrange(len(mangled))]
            else:
                for _ in range(rnd.randint(1, 3)):
                    mangled[rnd.randrange(min(len(mangled), header_bytes))] = rnd.choice(values + [rnd.randrange(256)])
            with open(self.path('m'), 'wb') as f:
                f.write(mangled)
            yield trial

    def assertOrderlyRun(self, args, output, **where):
        code, _, err = run(*args)
        with self.subTest(args=args[0], **where):
            self.assertIn(code, (0, 1, 2), err)
            if code != 0:
                self.assertTrue(err.startswith('jls: '), err)
                self.assertFalse(os.path.exists(output))
        if os.path.exists(output):
            os.remove(output)

    def test_mangled_images(self):
        write_pnm(self.path('g.pgm'), 12, 5, 1, 4095, picture(12, 5, 1, 4095, 1))
        write_pnm(self.path('c.ppm'), 12, 5, 3, 255, picture(12, 5, 3, 255, 2))
        write_bmp(self.path('g.bmp'), 12, 5, 1, picture(12, 5, 1, 255, 3))
        write_bmp(self.path('c.bmp'), 12, 5, 3, picture(12, 5, 3, 255, 4), top_down=True)
        for name in ('g.pgm', 'c.ppm', 'g.bmp', 'c.bmp'):
            for trial in self.mangled_versions(self.read_bytes(name), len(name), 70, [0, 0xFF, 0x7F, 0x80], 25):
                out = self.path('m.jls')
                self.assertOrderlyRun(['encode', self.path('m'), out], out, name=name, trial=trial)
        self.assertOnlyFiles('g.pgm', 'c.ppm', 'g.bmp', 'c.bmp', 'm')

    def test_mangled_streams(self):
        write_pnm(self.path('c.ppm'), 9, 6, 3, 255, picture(9, 6, 3, 255, 1))
        self.ok('encode', self.path('c.ppm'), self.path('c.jls'), '--ilv', '0')
        out = self.path('m.pnm')
        for trial in self.mangled_versions(self.read_bytes('c.jls'), 11, 60, [0, 0xFF, 0xDA, 0xF8], 30):
            for args in (['info', self.path('m'), '--json'], ['decode', self.path('m'), out],
                         ['decode', self.path('m'), out, '--memory']):
                self.assertOrderlyRun(args, out, trial=trial)
        self.assertOnlyFiles('c.ppm', 'c.jls', 'm')


class FailureTests(ToolTest):
    """A failing filter call: exit 1 with the status named, nothing half-written."""

    def test_truncated_stream(self):
        write_pnm(self.path('g.pgm'), 64, 64, 1, 255, noise(64, 64, 1, 255, 1))
        self.ok('encode', self.path('g.pgm'), self.path('g.jls'))
        data = self.read_bytes('g.jls')
        with open(self.path('cut.jls'), 'wb') as f:
            f.write(data[:len(data) // 2])
        with open(self.path('old.pgm'), 'wb') as f:
            f.write(b'keep me')
        for extra in ([], ['--memory']):
            with self.subTest(memory=bool(extra)):
                err = self.fails(1, 'decode', self.path('cut.jls'), self.path('old.pgm'), *extra)
                self.assertIn('cut.jls: StatusNoCodedData (-62): ', err)
                self.assertEqual(self.read_bytes('old.pgm'), b'keep me')
                self.fails(1, 'decode', self.path('cut.jls'), self.path('new.pgm'), *extra, message='(-62)')
        self.assertOnlyFiles('g.pgm', 'g.jls', 'cut.jls', 'old.pgm')

    def test_stream_too_large_for_the_memory_export(self):
        # Noise codes to more bytes than the raw image, the most fltSaveBuffer
        # may write; the file export has no such bound.
        write_pnm(self.path('n.pgm'), 64, 64, 1, 255, noise(64, 64, 1, 255, 2))
        self.fails(1, 'encode', self.path('n.pgm'), self.path('n.mem.jls'), '--memory',
                   message='StatusNoCodedData (-62)')
        self.ok('encode', self.path('n.pgm'), self.path('n.jls'))
        self.assertOnlyFiles('n.pgm', 'n.jls')

    def test_not_a_stream(self):
        with open(self.path('bad.jls'), 'wb') as f:
            f.write(b'\xff\xd8\xff\xe1\x00\x04\x00\x00' + b'\0' * 64)
        for args in (['info', self.path('bad.jls')], ['decode', self.path('bad.jls'), self.path('o.pgm')]):
            with self.subTest(args[0]):
                self.fails(1, *args, message='StatusInvalidStream (-9)')
        self.assertOnlyFiles('bad.jls')

    def test_too_small_for_the_memory_export(self):
        write_pnm(self.path('tiny.pgm'), 4, 9, 1, 255, [1] * 36)
        self.ok('encode', self.path('tiny.pgm'), self.path('tiny.jls'))
        self.fails(1, 'encode', self.path('tiny.pgm'), self.path('tiny.mem.jls'), '--memory',
                   message='StatusImageTooSmall (-290)')
        self.assertOnlyFiles('tiny.pgm', 'tiny.jls')


def run_with(args, stdin=None, input=None, env=None, preexec=None, timeout=120):
    """Runs the tool with control over its environment; answers (status, stdout bytes, stderr text)."""
    p = subprocess.run(JLS + [str(a) for a in args], stdin=stdin if input is None else None, input=input,
                       capture_output=True, timeout=timeout, env=env, preexec_fn=preexec)
    return p.returncode, p.stdout, p.stderr.decode('utf-8', 'replace')


class OutputSafetyTests(ToolTest):
    """What the output name refers to is never damaged or replaced by something
    else; failed and interrupted runs leave nothing behind."""

    def setUp(self):
        super().setUp()
        self.src = self.path('a.pgm')
        write_pnm(self.src, 64, 48, 1, 255, picture(64, 48, 1, 255, 7))
        self.ok('encode', self.src, self.path('a.jls'))
        self.stream = self.read_bytes('a.jls')
        os.remove(self.path('a.jls'))
        self.env = dict(os.environ, TMPDIR=self.dir)  # spool files land where the test looks

    def leftovers(self):
        return [n for n in os.listdir(self.dir) if '.tmp-' in n or n.startswith('jls-')]

    def test_links_and_mode_are_kept(self):
        with open(self.path('real.jls'), 'wb') as f:
            f.write(b'old')
        os.chmod(self.path('real.jls'), 0o600)
        os.symlink('real.jls', self.path('link.jls'))
        os.link(self.path('real.jls'), self.path('hard.jls'))
        self.ok('encode', self.src, self.path('link.jls'))
        self.assertTrue(os.path.islink(self.path('link.jls')), 'the symbolic link was replaced')
        self.assertEqual(self.read_bytes('real.jls'), self.stream)
        self.assertEqual(self.read_bytes('hard.jls'), self.stream, 'the hard link no longer shares the file')
        self.assertEqual(os.stat(self.path('real.jls')).st_mode & 0o777, 0o600)
        # A file of one link is replaced by a new one, which takes its mode.
        for mode in (0o600, 0o640, 0o604):
            with open(self.path('solo.jls'), 'wb') as f:
                f.write(b'old')
            os.chmod(self.path('solo.jls'), mode)
            self.ok('encode', self.src, self.path('solo.jls'))
            self.assertEqual(os.stat(self.path('solo.jls')).st_mode & 0o777, mode)
            self.assertEqual(self.read_bytes('solo.jls'), self.stream)
        # A link to a file that does not exist yet names where to write.
        os.symlink('new.jls', self.path('dangling.jls'))
        self.ok('encode', self.src, self.path('dangling.jls'))
        self.assertTrue(os.path.islink(self.path('dangling.jls')))
        self.assertEqual(self.read_bytes('new.jls'), self.stream)
        self.assertEqual(self.leftovers(), [])

    def test_a_file_the_user_cannot_write_is_refused(self):
        target = self.path('ro.pgm')
        with open(target, 'wb') as f:
            f.write(b'keep')
        os.chmod(target, 0o444)
        with open(self.path('a.jls'), 'wb') as f:
            f.write(self.stream)
        preexec = None
        if os.geteuid() == 0:
            # Root may write any file, as cp may: the refusal shows for another user.
            os.chmod(self.dir, 0o777)
            preexec = lambda: os.setuid(65534)
        code, _, err = run_with(['decode', self.path('a.jls'), target], preexec=preexec)
        if code != 2 and 'Permission denied' not in err and preexec is not None and 'cannot open' in err:
            self.skipTest('the tool cannot run as another user here')
        self.assertEqual(code, 2, err)
        self.assertIn('Permission denied', err)
        self.assertEqual(self.read_bytes('ro.pgm'), b'keep')
        self.assertEqual(self.leftovers(), [])

    def test_fifo_and_devices_are_written_directly(self):
        with open(self.path('a.jls'), 'wb') as f:
            f.write(self.stream)
        self.ok('decode', self.path('a.jls'), self.path('plain.pgm'))
        expected = self.read_bytes('plain.pgm')
        os.mkfifo(self.path('fifo.pgm'))
        got = []

        def read_fifo():
            with open(self.path('fifo.pgm'), 'rb') as f:
                got.append(f.read())
        reader = threading.Thread(target=read_fifo)
        reader.start()
        self.ok('decode', self.path('a.jls'), self.path('fifo.pgm'))
        reader.join(30)
        self.assertEqual(got, [expected])
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path('fifo.pgm')).st_mode))
        try:
            os.mknod(self.path('null'), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.mknod(self.path('full'), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            self.skipTest('device nodes need root')
        code, _, err = run_with(['decode', self.path('a.jls'), self.path('null')], env=self.env)
        self.assertEqual(code, 0, err)
        for args in (['decode', self.path('a.jls'), self.path('full')], ['encode', self.src, self.path('full')]):
            with self.subTest(args[0]):
                code, _, err = run_with(args, env=self.env)
                self.assertEqual(code, 1, err)
                self.assertIn('No space left', err)
        for name in ('null', 'full'):
            self.assertTrue(stat.S_ISCHR(os.stat(self.path(name)).st_mode), name + ' is no longer a device')
        self.assertEqual(self.leftovers(), [])

    def test_write_errors_and_signals_leave_nothing(self):
        big = self.path('big.pgm')
        write_pnm(big, 400, 300, 1, 255, noise(400, 300, 1, 255, 3))
        self.ok('encode', big, self.path('big.jls'))
        with open(self.path('old.pgm'), 'wb') as f:
            f.write(b'keep me')

        def limited(ignore):
            def preexec():
                resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore else signal.SIG_DFL)
            return preexec
        for target in ('old.pgm', 'new.pgm'):
            with self.subTest(target, signal=True):
                # The file-size limit stops the run with SIGXFSZ in the middle of its writes.
                code, _, err = run_with(['decode', self.path('big.jls'), self.path(target)], preexec=limited(False))
                self.assertEqual(code, -signal.SIGXFSZ, err)
            with self.subTest(target, signal=False):
                code, _, err = run_with(['decode', self.path('big.jls'), self.path(target)], preexec=limited(True))
                self.assertEqual(code, 1, err)
                self.assertIn('write failed', err)
        self.assertEqual(self.read_bytes('old.pgm'), b'keep me')
        self.assertFalse(os.path.exists(self.path('new.pgm')))
        self.assertEqual(self.leftovers(), [])

    def test_interrupted_while_reading_standard_input(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                # The signal's default action, as on a terminal (a background
                # job may have inherited SIGINT ignored).
                p = subprocess.Popen(JLS + ['encode', '-', self.path('out.jls')], stdin=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=self.env,
                                     preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
                p.stdin.write(b'P5 64 48 255\n' + b'\1' * 100)
                p.stdin.flush()
                deadline = time.time() + 20
                while not self.leftovers() and time.time() < deadline:
                    time.sleep(0.02)
                self.assertNotEqual(self.leftovers(), [], 'no spool file appeared')
                p.send_signal(sig)
                self.assertEqual(p.wait(20), -sig)
                p.stdin.close()
                self.assertEqual(self.leftovers(), [])
                self.assertFalse(os.path.exists(self.path('out.jls')))

    def test_pipes_in_and_out(self):
        with open(self.path('a.jls'), 'wb') as f:
            f.write(self.stream)
        self.ok('decode', self.path('a.jls'), self.path('plain.pgm'))
        code, out, err = run_with(['decode', '-', '-'], input=self.stream, env=self.env)
        self.assertEqual((code, out), (0, self.read_bytes('plain.pgm')), err)
        code, out, err = run_with(['encode', '-', '-'], input=self.read_bytes('a.pgm'), env=self.env)
        self.assertEqual((code, out), (0, self.stream), err)
        code, out, err = run_with(['decode', '-', '-', '--to', 'bmp'], input=self.stream, env=self.env)
        self.assertEqual(code, 0, err)
        self.assertEqual(out[:2], b'BM')
        self.assertEqual(self.leftovers(), [])


class BatchTests(ToolTest):
    """Many files in one run: the same outputs as one by one, a line for each
    failure while the others go on, exit 1 when any failed, a summary."""

    def make_inputs(self):
        os.mkdir(self.path('in'))
        shapes = [(1, 255), (3, 255), (1, 4095), (1, 65535), (3, 65535), (1, 1000), (3, 100), (1, 1)]
        names = []
        self.expected = {}
        for i, (comps, maxval) in enumerate(shapes * 3):
            name = 'in/img%02d.%s' % (i, 'pgm' if comps == 1 else 'ppm')
            shape = (20 + i, 9 + i % 5, comps, maxval)
            samples = picture(*shape, i)
            write_pnm(self.path(name), *shape, samples)
            self.expected[name] = pnm_bytes(*shape, samples)
            names.append(name)
        return names

    def test_batch_equals_one_by_one(self):
        names = self.make_inputs()
        _, err = self.ok('encode', *[self.path(n) for n in names], '-o', self.path('jls'), '-j', '4')
        self.assertRegex(err, r'jls: encoded 24 files \(0 failed\): [\d.]+ MB in, [\d.]+ MB out, ratio [\d.]+, '
                              r'[\d.]+ s, [\d.]+ MB/s')
        for n in names:
            stem = os.path.basename(n)[:-4]
            self.ok('encode', self.path(n), self.path(stem + '.single.jls'))
            self.assertEqual(self.read_bytes('jls/%s.jls' % stem), self.read_bytes(stem + '.single.jls'), stem)
        streams = [self.path('jls/' + os.path.basename(n)[:-4] + '.jls') for n in names]
        self.ok('decode', *streams, '-o', self.path('out'), '-j', '3', '-q')
        for n in names:
            self.assertEqual(self.read_bytes('out/' + os.path.basename(n)), self.expected[n], n)
        if not tool_has_png():
            return
        # PNG only holds full-range samples: the others fail, each on a line.
        code, _, err = run('decode', *streams, '-o', self.path('png'), '--to', 'png')
        self.assertEqual(code, 1, err)
        failed = [line for line in err.splitlines() if line.startswith('jls: ') and 'PNG holds' in line]
        self.assertEqual(len(failed), 12, err)
        self.assertIn('(12 failed)', err)
        self.assertEqual(len(os.listdir(self.path('png'))), 12)

    def test_failures_do_not_stop_the_others(self):
        names = self.make_inputs()[:3]
        with open(self.path('in/bad.pgm'), 'wb') as f:
            f.write(b'P5 4 4 255\n')
        code, _, err = run('encode', self.path('in/bad.pgm'), *[self.path(n) for n in names], self.path('missing.pgm'),
                           '-o', self.path('jls'))
        self.assertEqual(code, 1, err)
        self.assertIn('bad.pgm: truncated', err)
        self.assertIn('missing.pgm: cannot open', err)
        self.assertEqual(sorted(os.listdir(self.path('jls'))), ['img00.jls', 'img01.jls', 'img02.jls'])
        # Two inputs of the same name would write the same output.
        os.mkdir(self.path('other'))
        shutil.copy(self.path(names[0]), self.path('other'))
        code, _, err = run('encode', self.path(names[0]), self.path('other/' + os.path.basename(names[0])),
                           '-o', self.path('twice'))
        self.assertEqual(code, 1, err)
        self.assertIn('another input', err)

    def test_check_and_info_on_several_files(self):
        names = self.make_inputs()[:2]
        for n in names:
            self.ok('encode', self.path(n), self.path(os.path.basename(n) + '.jls'))
        good = [self.path(os.path.basename(n) + '.jls') for n in names]
        with open(self.path('cut.jls'), 'wb') as f:
            f.write(self.read_bytes(os.path.basename(names[0]) + '.jls')[:40])
        code, out, err = run('check', *good, self.path('cut.jls'))
        self.assertEqual(code, 1, err)
        self.assertEqual(out.count(': ok'), 2)
        self.assertIn('cut.jls: StatusNoCodedData (-62)', err)
        self.assertEqual(run('check', '-q', *good), (0, '', ''))
        code, out, err = run('info', '--json', *good, self.path('cut.jls'), self.path('none.jls'))
        self.assertEqual(code, 1)
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([('error' in d) for d in lines], [False, False, False, True])
        self.assertEqual(lines[0]['file'], good[0])
        self.assertEqual(lines[0]['fileSize'], os.path.getsize(good[0]))
        self.assertIn('cannot open', lines[3]['error'])
        # A header cut after the scan header still describes the image.
        self.assertEqual(lines[2]['width'], lines[0]['width'])


RUN_INDEX_BITS = [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15]


def zero_stream(width, height):
    """The stream of an all-zero 8-bit grey image, built directly: every line
    is one run, coded as '1' bits for its full segments and one for the rest."""
    bits = bytearray()
    index = 0
    for _ in range(height):
        count = width
        while count >= (1 << RUN_INDEX_BITS[index]):
            bits.append(1)
            count -= 1 << RUN_INDEX_BITS[index]
            index = min(index + 1, 31)
        if count > 0:
            bits.append(1)
    data = bytearray()
    pos = 0
    while pos < len(bits):
        n = 7 if data and data[-1] == 0xFF else 8  # a byte after 0xFF carries 7 bits
        chunk = bits[pos:pos + n]
        pos += n
        data.append(int(''.join(map(str, chunk)).ljust(n, '0'), 2))
    if data and data[-1] == 0xFF:
        data.append(0)
    head = b'\xff\xd8\xff\xf7' + struct.pack('>HBHHB', 11, 8, height, width, 1) + b'\x01\x11\x00'
    head += b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00\x00\x00\x00'
    return head + bytes(data) + b'\xff\xd9'


def peak_rss_kb(args):
    """Runs the tool; answers (exit status, its peak resident set in kB, stderr).
    The peak is the high-water mark the kernel keeps for the program's own
    memory (VmHWM), read until it exits: the resource usage a parent gets
    would start from the forking Python's own size."""
    p = subprocess.Popen(JLS + [str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    peak = [0]

    def watch():
        while p.poll() is None:
            try:
                with open('/proc/%d/status' % p.pid) as f:
                    for line in f:
                        if line.startswith('VmHWM:'):
                            peak[0] = max(peak[0], int(line.split()[1]))
            except (OSError, ValueError):
                pass
            time.sleep(0.005)
    watcher = threading.Thread(target=watch)
    watcher.start()
    err = p.stderr.read().decode('utf-8', 'replace')
    p.stderr.close()
    p.wait()
    watcher.join()
    return p.returncode, peak[0], err


class MemoryTests(ToolTest):
    """Decoding holds a few rows whatever the image's height; the memory road
    refuses, with the size it would need, what it cannot hold."""

    def tall_image(self, name, width, height):
        rows = [bytes((x * 3 + k * 7 + (x * k) % 13) & 255 for x in range(width)) for k in range(97)]
        with open(self.path(name + '.pgm'), 'wb') as f:
            f.write(b'P5\n%d %d\n255\n' % (width, height))
            for y in range(height):
                f.write(rows[y % 97])
        self.ok('encode', self.path(name + '.pgm'), self.path(name + '.jls'))
        os.remove(self.path(name + '.pgm'))

    def test_decode_memory_does_not_grow_with_height(self):
        peaks = {}
        for height in (4000, 16000):
            self.tall_image('t%d' % height, 1000, height)
            for to in ('pgm', 'bmp'):
                code, peak, err = peak_rss_kb(['decode', self.path('t%d.jls' % height), self.path('t.' + to)])
                self.assertEqual(code, 0, err)
                peaks[(height, to)] = peak
        for to in ('pgm', 'bmp'):
            small, tall = peaks[(4000, to)], peaks[(16000, to)]
            self.assertLess(tall, small * 1.1, 'peak %d kB at 16,000 rows against %d kB at 4,000 (%s)' % (tall, small, to))

    def test_the_largest_zero_image(self):
        # 65535 x 65535 samples in about 17 KB.
        with open(self.path('z.jls'), 'wb') as f:
            f.write(zero_stream(65535, 65535))
        code, peak, err = peak_rss_kb(['check', '-q', self.path('z.jls')])
        self.assertEqual(code, 0, err)
        self.assertLess(peak, 64 * 1024, 'checking the stream took %d kB' % peak)
        code, peak, err = peak_rss_kb(['decode', self.path('z.jls'), self.path('z.pgm'), '--memory'])
        self.assertEqual(code, 1, err)
        self.assertRegex(err, r'--memory would need 4294\d{6} bytes')
        self.assertFalse(os.path.exists(self.path('z.pgm')))

    def test_zero_stream_builder_matches_the_encoder(self):
        # The hand-built stream decodes to zeros, as the tool's own does.
        with open(self.path('z.jls'), 'wb') as f:
            f.write(zero_stream(300, 40))
        self.ok('decode', self.path('z.jls'), self.path('z.pgm'))
        self.assertEqual(self.read_bytes('z.pgm'), pnm_bytes(300, 40, 1, 255, [0] * 12000))


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data')


class MemoryExportTests(ToolTest):
    """The memory export gets buffers of the sizes its header promises: packed
    12-bit rows in, two bytes a sample of output capacity. Small 12-bit images
    whose stream outgrows the packed size once overran the output buffer."""

    def test_small_12_bit_images(self):
        for name in ('grey12-noise-5x4.pgm', 'grey12-7x8.pgm'):
            with self.subTest(name):
                src = os.path.join(DATA, name)
                self.ok('encode', src, self.path('file.jls'))
                code, _, err = run('encode', src, self.path('mem.jls'), '--memory')
                self.assertTrue(err == '' or err.startswith('jls: '), err)
                if code == 0:
                    self.assertEqual(self.read_bytes('mem.jls'), self.read_bytes('file.jls'))
                else:
                    self.assertEqual(code, 1, err)
                    self.assertIn('StatusNoCodedData (-62)', err)
                    self.assertFalse(os.path.exists(self.path('mem.jls')))
                os.remove(self.path('file.jls'))
                if os.path.exists(self.path('mem.jls')):
                    os.remove(self.path('mem.jls'))


def peer_encode(width, height, comps, bits, ilv, samples):
    """A stream made by the peer library (libcharls, through its C API), or None
    when the library is not installed."""
    import ctypes
    import ctypes.util
    name = ctypes.util.find_library('charls')
    if not name:
        return None
    lib = ctypes.CDLL(name)
    lib.charls_jpegls_encoder_create.restype = ctypes.c_void_p
    lib.charls_jpegls_encoder_destroy.argtypes = [ctypes.c_void_p]

    class FrameInfo(ctypes.Structure):
        _fields_ = [('width', ctypes.c_uint32), ('height', ctypes.c_uint32),
                    ('bits_per_sample', ctypes.c_int32), ('component_count', ctypes.c_int32)]

    if ilv == 0 and comps == 3:  # the peer takes non-interleaved colour as planes
        samples = [samples[i * 3 + c] for c in range(3) for i in range(width * height)]
    raw = struct.pack('<%d%s' % (len(samples), 'B' if bits <= 8 else 'H'), *samples)
    enc = ctypes.c_void_p(lib.charls_jpegls_encoder_create())
    try:
        frame = FrameInfo(width, height, bits, comps)
        assert lib.charls_jpegls_encoder_set_frame_info(enc, ctypes.byref(frame)) == 0
        assert lib.charls_jpegls_encoder_set_interleave_mode(enc, ctypes.c_int(ilv)) == 0
        size = ctypes.c_size_t()
        assert lib.charls_jpegls_encoder_get_estimated_destination_size(enc, ctypes.byref(size)) == 0
        out = ctypes.create_string_buffer(size.value)
        assert lib.charls_jpegls_encoder_set_destination_buffer(enc, out, size) == 0
        assert lib.charls_jpegls_encoder_encode_from_buffer(enc, raw, ctypes.c_size_t(len(raw)), ctypes.c_uint32(0)) == 0
        written = ctypes.c_size_t()
        assert lib.charls_jpegls_encoder_get_bytes_written(enc, ctypes.byref(written)) == 0
        return out.raw[:written.value]
    finally:
        lib.charls_jpegls_encoder_destroy(enc)


class PeerStreamTests(ToolTest):
    """Streams the filter cannot write but reads: other depths, 16-bit colour."""

    def test_peer_streams_decode_on_both_roads(self):
        width, height = 21, 9
        for comps, bits, ilv in ((1, 10, 0), (1, 16, 0), (3, 16, 0), (3, 16, 1), (3, 16, 2), (3, 8, 0),
                                 (3, 12, 0), (3, 12, 1), (3, 12, 2)):
            with self.subTest(comps=comps, bits=bits, ilv=ilv):
                maxval = (1 << bits) - 1
                samples = picture(width, height, comps, maxval, seed=bits + ilv)
                stream = peer_encode(width, height, comps, bits, ilv, samples)
                if stream is None:
                    self.skipTest('the peer library (libcharls) is not installed')
                with open(self.path('p.jls'), 'wb') as f:
                    f.write(stream)
                self.ok('decode', self.path('p.jls'), self.path('file.pnm'))
                self.ok('decode', self.path('p.jls'), self.path('mem.pnm'), '--memory')
                self.assertEqual(self.read_bytes('file.pnm'), self.read_bytes('mem.pnm'))
                self.assertEqual(read_pnm(self.path('file.pnm')), (width, height, comps, maxval, samples))


def without_preset_segments(stream):
    """The stream with its preset-parameters segments (before the first scan) left out."""
    out, pos = bytearray(stream[:2]), 2
    while pos + 4 <= len(stream) and stream[pos] == 0xFF and stream[pos + 1] != 0xDA:
        length = struct.unpack('>H', stream[pos + 2:pos + 4])[0]
        if stream[pos + 1] != 0xF8:
            out += stream[pos:pos + 2 + length]
        pos += 2 + length
    return bytes(out + stream[pos:])


class PeerEqualityTests(ToolTest):
    """At every precision with its full range, the tool's stream is the peer's,
    byte for byte once preset-parameters segments are set aside."""

    def test_streams_equal_the_peers(self):
        width, height = 19, 7
        cases = [(1, p, 0) for p in range(2, 17)] + [(3, p, ilv) for p in (2, 5, 8, 10, 12, 16) for ilv in (0, 1, 2)]
        for comps, bits, ilv in cases:
            with self.subTest(comps=comps, bits=bits, ilv=ilv):
                maxval = (1 << bits) - 1
                samples = picture(width, height, comps, maxval, seed=bits * 3 + ilv)
                peer = peer_encode(width, height, comps, bits, ilv, samples)
                if peer is None:
                    self.skipTest('the peer library (libcharls) is not installed')
                write_pnm(self.path('s.pnm'), width, height, comps, maxval, samples)
                self.ok('encode', self.path('s.pnm'), self.path('s.jls'), *(['--ilv', ilv] if comps == 3 else []))
                self.assertEqual(without_preset_segments(self.read_bytes('s.jls')), without_preset_segments(peer))


class InfoTests(ToolTest):
    def test_info_text_and_json(self):
        write_pnm(self.path('c.ppm'), 30, 20, 3, 255, picture(30, 20, 3, 255, 2))
        self.ok('encode', self.path('c.ppm'), self.path('c.jls'), '--ilv', '2', '--near', '3')
        info = json.loads(self.ok('info', self.path('c.jls'), '--json')[0])
        want = {'width': 30, 'height': 20, 'bitsPerPixel': 24, 'imageSize': 92 * 20, 'formatCode': 368,
                'formatCodeName': 'FormatJlsSampleInterleaved', 'formatName': 'JLS Near Lossless',
                'componentCode': 0, 'P': 8, 'components': 3, 'ILV': 2, 'NEAR': 3, 'MAXVAL': 255,
                'T1': 12, 'T2': 22, 'T3': 42, 'RESET': 64, 'presetParameters': True}
        self.assertEqual({k: info.get(k) for k in want}, want)
        text = self.ok('info', self.path('c.jls'))[0]
        for line in ('width:             30', 'JLS Near Lossless', '368 (FormatJlsSampleInterleaved)', 'T1 12, T2 22, T3 42'):
            self.assertIn(line, text)

    def test_defaults_without_a_preset_segment(self):
        # A hand-made 12-bit grey stream header with no preset segment: the tool
        # derives MAXVAL, the thresholds and RESET itself.
        head = bytes.fromhex('FFD8 FFF7000B 0C 0004 0005 01 011100 FFDA0008 01 0100 00 00 00'.replace(' ', ''))
        with open(self.path('p.jls'), 'wb') as f:
            f.write(head + b'\0' * 16 + b'\xff\xd9')
        info = json.loads(self.ok('info', self.path('p.jls'), '--json')[0])
        self.assertEqual((info['MAXVAL'], info['T1'], info['T2'], info['T3'], info['RESET'], info['presetParameters']),
                         (4095, 18, 67, 276, 64, False))
        self.assertEqual((info['bitsPerPixel'], info['imageSize']), (12, 8 * 4))


def main():
    args = sys.argv[1:]
    if '--jls' not in args:
        sys.exit(__doc__)
    i = args.index('--jls')
    JLS.append(os.path.abspath(args[i + 1]))
    del args[i:i + 2]
    if '--wrapper' in args:
        i = args.index('--wrapper')
        if args[i + 1]:
            JLS[0:0] = args[i + 1].split()
        del args[i:i + 2]
    if os.path.basename(JLS[0]) == 'wine':
        # A wineserver that outlives each run keeps Wine from starting afresh
        # for every one of the many short runs.
        subprocess.run(['wineserver', '-p60'], check=False)
    unittest.main(argv=[sys.argv[0]] + args, verbosity=1)


if __name__ == '__main__':
    main()
