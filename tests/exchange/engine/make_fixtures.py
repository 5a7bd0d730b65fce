#!/usr/bin/python3
# Makes the exchange engine's fixtures with other programs' writers (python3-dbf,
# python3-xlwt) and derives the malformed files from them. Run with Debian's
# /usr/bin/python3 from this folder; the outputs are checked in.
import datetime, os, struct, shutil
import dbf, xlwt

here = os.path.dirname(os.path.abspath(__file__))
fx = os.path.join(here, 'fixtures')
bad = os.path.join(fx, 'malformed')
os.makedirs(bad, exist_ok=True)

def path(*p):
    return os.path.join(fx, *p)

# Visual FoxPro table with every supported type, GBK texts and a deleted row.
t = dbf.Table(path('vfp_types.dbf'),
              'name C(12); amount N(12,2); ratio F(10,4); day D; ok L; cnt I; dbl B; stamp T; pay Y',
              dbf_type='vfp', codepage='cp936')
t.open(dbf.READ_WRITE)
t.append(('张三', 1234.5, 0.125, datetime.date(2024, 2, 29), True, 42, -1.5,
          datetime.datetime(2024, 3, 1, 8, 30, 15), 99.99))
t.append(('李四删除', 1.0, 1.0, datetime.date(2024, 1, 1), False, 1, 1.0,
          datetime.datetime(2024, 1, 1), 1))
t.append(('Wang Wu', -0.01, 12345.6789, datetime.date(1999, 12, 31), False, -7, 3.25e10,
          datetime.datetime(1999, 12, 31, 23, 59, 59), -12.3456))
dbf.delete(t[1])
t.close()

# dBase III table in the exchange layout (a shorter one), code page byte 0x7A.
t = dbf.Table(path('db3_exchange.dbf'),
              'ndate D; deptid C(10); bh C(20); staid N(10,0); name C(20); f01 N(15,2); f02 N(15,2)',
              dbf_type='db3', codepage='cp936')
t.open(dbf.READ_WRITE)
t.append((datetime.date(2024, 5, 10), '0101', '001', 123, '王小明', 3500.0, 120.5))
t.append((datetime.date(2024, 5, 10), '010101', '002', 124, '赵六', 4200.25, None))
t.append((datetime.date(2024, 5, 10), '02', '003', 125, '孙七', 0.0, 10.0))
t.close()

# A workbook written by xlwt with the exchange sheet.
wb = xlwt.Workbook(encoding='utf-8')
other = wb.add_sheet('说明')
other.write(0, 0, '工资数据')
ws = wb.add_sheet('数据库')
cols = ['ndate', 'deptid', 'bh', 'staid', 'name', 'f01', 'f02']
for c, n in enumerate(cols):
    ws.write(0, c, n)
datefmt = xlwt.easyxf(num_format_str='yyyy-mm-dd')
rows = [(datetime.date(2024, 5, 10), '0101', '001', 123, '王小明', 3500.0, 120.5),
        (datetime.date(2024, 5, 10), '010101', '002', 124, '赵六', 4200.25, None),
        (datetime.date(2024, 5, 10), '02', '003', 125, '孙七', 0.0, 10.0)]
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row):
        if v is None:
            continue
        if isinstance(v, datetime.date):
            ws.write(r, c, v, datefmt)
        else:
            ws.write(r, c, v)
wb.save(path('xlwt_book.xls'))

# ---- malformed DBF files, each from the dBase III table
good = open(path('db3_exchange.dbf'), 'rb').read()
hlen, rlen = struct.unpack_from('<HH', good, 8)
nfields = (hlen - 33) // 32

def put(name, data):
    open(os.path.join(bad, name), 'wb').write(data)

def patch(data, off, fmt, *v):
    b = bytearray(data)
    struct.pack_into(fmt, b, off, *v)
    return bytes(b)

put('dbf_record_length_zero.dbf', patch(good, 10, '<H', 0))
put('dbf_record_length_short.dbf', patch(good, 10, '<H', 20))
put('dbf_header_length_cuts_descriptor.dbf', patch(good, 8, '<H', 32 + 32 * 3 + 16))
b = bytearray(good); b[hlen - 1] = 0x20
put('dbf_missing_terminator.dbf', bytes(b))
put('dbf_truncated.dbf', good[:hlen + rlen + 5])
put('dbf_header_past_file.dbf', patch(good, 8, '<H', len(good) + 100))
# a text field grows past the record
put('dbf_width_overruns_record.dbf', patch(good, 32 + 32 * 4 + 16, '<B', 60))  # name C(20) -> C(60)
b = bytearray(good); off = hlen + 1 + 8 + 10 + 20  # first record, staid
b[off:off + 10] = b'   12x45  '
put('dbf_bad_number.dbf', bytes(b))
b = bytearray(good); off = hlen + 1
b[off:off + 8] = b'20241345'
put('dbf_bad_date.dbf', bytes(b))
b = bytearray(good); b[32 + 11] = ord('Q')
put('dbf_unknown_type.dbf', bytes(b))
put('dbf_empty.dbf', b'')
put('dbf_tiny.dbf', good[:20])
b = bytearray(good); b[0] = 0x99
put('dbf_bad_version.dbf', bytes(b))

# ---- malformed workbooks, from the xlwt workbook
book = open(path('xlwt_book.xls'), 'rb').read()
b = bytearray(book); b[0:8] = b'NOTOLE2!'
put('xls_bad_signature.xls', bytes(b))

sector = 1 << struct.unpack_from('<H', book, 30)[0]
def sector_off(s):
    return (s + 1) * sector
fat_sectors = [x for x in struct.unpack_from('<109I', book, 0x4C) if x < 0xFFFFFFFA]
dir_start = struct.unpack_from('<I', book, 0x30)[0]
# find the Workbook entry in the first directory sector
wb_start = None
for i in range(sector // 128):
    e = sector_off(dir_start) + 128 * i
    nlen = struct.unpack_from('<H', book, e + 64)[0]
    name = book[e:e + max(0, nlen - 2)].decode('utf-16-le', 'replace')
    if name == 'Workbook':
        wb_start = struct.unpack_from('<I', book, e + 116)[0]
        wb_size = struct.unpack_from('<I', book, e + 120)[0]
assert wb_start is not None and wb_size >= 4096
b = bytearray(book)
fat0 = sector_off(fat_sectors[0])
# the workbook's second sector points back to its first: a loop
second = struct.unpack_from('<I', book, fat0 + 4 * wb_start)[0]
struct.pack_into('<I', b, fat0 + 4 * second, wb_start)
put('xls_looping_fat.xls', bytes(b))

ws0 = sector_off(wb_start)
assert book[ws0:ws0 + 2] == b'\x09\x08'
blen = struct.unpack_from('<H', book, ws0 + 2)[0]
b = bytearray(book)
struct.pack_into('<H', b, ws0 + 4 + blen + 2, 0xFFF0)  # the record after BOF claims 65520 bytes
put('xls_record_past_stream.xls', bytes(b))

# the SST's unique count far beyond what the stream holds
pos = ws0
found = False
while pos < ws0 + sector * 8:
    rt, rl = struct.unpack_from('<HH', book, pos)
    if rt == 0x00FC:
        b = bytearray(book)
        struct.pack_into('<II', b, pos + 4, 0x7FFFFFFF, 0x7FFFFFFF)
        put('xls_huge_sst_count.xls', bytes(b))
        found = True
        break
    pos += 4 + rl
assert found
put('xls_truncated.xls', book[:1500])
put('xls_empty.xls', b'')
print('fixtures written')

# libreoffice_book.xls is not made here: LibreOffice Calc wrote it from a CSV of
# 600 rows (deptid and bh as text columns, ndate as dates), with
#   soffice --headless --infilter="CSV:44,34,76,1,1/2/2/2/3/1/4/1/5/1/6/5" --convert-to xls 数据库.csv
# row i: deptid "%02d" % (i % 7), bh "%04d" % (i + 1), name "职员{i}号张三",
# f01 [1200.5, 88, -12.25, 0, 1e6][i % 5] + i, f16 (i * 37) % 1000, ndate 2026-12-(i % 28 + 1).
