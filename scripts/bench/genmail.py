#!/usr/bin/env python3
"""Writes N generated messages (.eml) into a folder: multipart/alternative, about 11 KB each,
every fifth one with an inline PNG image referenced by cid:. With a third argument M, every
message also carries an attachment of M megabytes of random (incompressible) bytes; with
"plain:M" instead, every message is plain text of M megabytes, in lines, or as one line in the
even-numbered ones."""
import base64, os, random, struct, sys, zlib

def png(w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

WORDS = ("account invoice meeting project schedule delivery budget report travel review "
         "customer offer contract summary quarterly design release update office weekly").split()

def paragraph(rng, words):
    return ' '.join(rng.choice(WORDS) for _ in range(words)).capitalize() + '.'

def with_attachment(i, headers_and_body, megabytes, rng):
    headers, body = headers_and_body
    data = base64.encodebytes(rng.randbytes(int(megabytes * 1024 * 1024))).decode().replace('\n', '\r\n')
    return (headers + 'Content-Type: multipart/mixed; boundary="mix"\r\n\r\n--mix\r\n' + body
            + f'--mix\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n'
              f'Content-Disposition: attachment; filename="data-{i}.bin"\r\n\r\n{data}--mix--\r\n')

def message(i, rng, attachment_mb=0):
    paras = [paragraph(rng, 60) for _ in range(11)]
    plain = '\n\n'.join(paras)
    html_paras = ''.join(f'<p>{p}</p>' for p in paras)
    subject = f'Message {i:05d} {rng.choice(WORDS)} {rng.choice(WORDS)}'
    headers = (f'From: Sender {i % 97} <sender{i % 97}@example.org>\r\nTo: bench@tarvel.com\r\n'
               f'Subject: {subject}\r\nDate: Mon, 02 Nov 2026 {i % 24:02d}:{i % 60:02d}:00 +0000\r\n'
               f'Message-ID: <bench-{i}@example.org>\r\nMIME-Version: 1.0\r\n')
    alt = ('Content-Type: multipart/alternative; boundary="alt"\r\n\r\n'
           f'--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n{plain}\r\n'
           f'--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n'
           f'<html><body><h2>{subject}</h2>{html_paras}{{IMG}}</body></html>\r\n--alt--\r\n')
    if i % 5 == 0:
        image = base64.encodebytes(png(64, 48, (rng.randrange(256), 80, 160))).decode()
        body = ('Content-Type: multipart/related; boundary="rel"\r\n\r\n--rel\r\n'
                + alt.replace('{IMG}', f'<img src="cid:img{i}@bench" width="64" height="48">')
                + f'--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n'
                  f'Content-ID: <img{i}@bench>\r\n\r\n{image}--rel--\r\n')
    else:
        body = alt.replace('{IMG}', '')
    if attachment_mb:
        return with_attachment(i, (headers, body), attachment_mb, rng)
    return headers + body

def plain_message(i, rng, megabytes):
    words, size = [], 0
    while size < megabytes * 1024 * 1024:
        words.append(rng.choice(WORDS))
        size += len(words[-1]) + 1
    # Quoted-printable keeps a single line of megabytes inside the line length mail allows.
    separator = ' ' if i % 2 == 0 else '\n'
    text = ''.join(w + (separator if n % 12 == 11 else ' ') for n, w in enumerate(words))
    lines = [text[k:k + 72] for k in range(0, len(text), 72)]
    body = '=\r\n'.join(line.replace('=', '=3D').replace('\n', '=0A') for line in lines)
    return (f'From: Sender <sender@example.org>\r\nTo: bench@tarvel.com\r\nSubject: Plain {i} of {megabytes} MB\r\n'
            f'Date: Mon, 02 Nov 2026 10:{i % 60:02d}:00 +0000\r\nMessage-ID: <plain-{i}@example.org>\r\n'
            'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n'
            f'Content-Transfer-Encoding: quoted-printable\r\n\r\n{body}\r\n')

def main():
    count, folder = int(sys.argv[1]), sys.argv[2]
    kind = sys.argv[3] if len(sys.argv) > 3 else '0'
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    for i in range(1, count + 1):
        with open(os.path.join(folder, f'{i:06d}.eml'), 'w', newline='') as f:
            if kind.startswith('plain:'):
                f.write(plain_message(i, rng, int(kind[6:])))
            else:
                f.write(message(i, rng, float(kind)))

if __name__ == '__main__':
    main()
