#!/usr/bin/env python3
"""Writes one folder per hostile message into DIR: DIR/NAME/1.eml is the bomb, DIR/NAME/2.eml an
ordinary message that must still be exported after it. The bombs are the smallest messages
that once cost minutes or gigabytes; each name says what it does.

    genbombs.py DIR"""
import base64, os, struct, sys, zlib

def png(w, h):
    # A picture that packs into a few kilobytes however large it is drawn: rows of zeros.
    row = b'\x00' + b'\x00' * ((w + 7) // 8)
    raw = zlib.compress(row * h, 9)
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0))
            + chunk(b'IDAT', raw) + chunk(b'IEND', b''))

def head(subject, content_type):
    return (f'From: Bomb <bomb@example.org>\r\nTo: you@tarvel.com\r\nSubject: {subject}\r\n'
            f'Date: Tue, 10 Nov 2026 07:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: {content_type}\r\n\r\n')

def html(subject, body):
    return head(subject, 'text/html; charset=utf-8') + body + '\r\n'

def related(subject, html_body, parts):
    out = head(subject, 'multipart/related; boundary="r"') + '--r\r\nContent-Type: text/html\r\n\r\n' + html_body + '\r\n'
    for cid, data in parts:
        out += (f'--r\r\nContent-Type: image/png\r\nContent-ID: <{cid}>\r\nContent-Transfer-Encoding: base64\r\n\r\n'
                + base64.encodebytes(data).decode().replace('\n', '\r\n'))
    return out + '--r--\r\n'

def bombs():
    yield 'page-rules-100000', html('Page rules', '<style>' + '@page{margin:1mm}' * 100000 + '</style><p>x</p>')
    yield 'escaped-page-rule', html('Escaped', '<style>@\\70 age{size:20mm 20mm}</style><p>small page?</p>')
    yield 'nested-tables-10000', html('Tables', '<table><tr><td>' * 10000 + 'deep')
    yield 'nested-divs-50000', html('Divs', '<div>' * 50000 + 'deep')
    yield 'picture-16000x16000', related('Picture', '<img src="cid:p">', [('p', png(16000, 16000))])
    tiny = png(2, 2)
    yield 'inline-pictures-20000', related('Pictures', ''.join(f'<img src="cid:p{i}">' for i in range(20000)),
                                           [(f'p{i}', tiny) for i in range(20000)])
    parts = ''.join('--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename="same.txt"\r\n\r\nx\r\n'
                    for _ in range(20000))
    yield 'same-named-attachments-20000', head('Attachments', 'multipart/mixed; boundary="m"') + \
        '--m\r\nContent-Type: text/plain\r\n\r\nMany files.\r\n' + parts + '--m--\r\n'
    nest = 2000
    yield 'nested-multiparts-2000', head('Nesting', 'multipart/mixed; boundary="b0"') + ''.join(
        f'--b{i}\r\nContent-Type: multipart/mixed; boundary="b{i + 1}"\r\n\r\n' for i in range(nest)) + \
        'deep\r\n' + ''.join(f'--b{i}--\r\n' for i in reversed(range(nest + 1)))
    yield 'one-line-20MB', head('Line', 'text/plain') + 'word ' * (4 * 1024 * 1024) + '\r\n'
    yield 'header-1MB-subject', head('S' * (1024 * 1024), 'text/plain') + 'body\r\n'
    big = base64.b64encode(png(20000, 20000)).decode()
    yield 'data-pictures-20000x20000x12', html('Data pictures', ''.join(
        f'<img src="data:image/png;base64,{big}">' for _ in range(12)) + '<p>after the pictures</p>')
    yield 'calendar-task-only', head('Task', 'text/calendar; method=REQUEST') + (
        'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t\r\nSUMMARY:task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n')
    yield 'timezone-every-minute', head('Zone', 'text/calendar; method=REQUEST') + (
        'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Z\r\nBEGIN:STANDARD\r\n'
        'DTSTART:19700101T000000\r\nRRULE:FREQ=MINUTELY\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n'
        'END:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:e\r\nSUMMARY:meeting\r\n'
        'DTSTART;TZID=Z:20261208T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n')

def after():
    return head('After the bomb', 'text/plain') + 'The message after the bomb arrived whole.\r\n'

out = sys.argv[1]
for name, text in bombs():
    os.makedirs(os.path.join(out, name), exist_ok=True)
    with open(os.path.join(out, name, '1.eml'), 'wb') as f:
        f.write(text.encode('utf-8'))
    with open(os.path.join(out, name, '2.eml'), 'wb') as f:
        f.write(after().encode())
    print(name)
