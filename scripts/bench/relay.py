#!/usr/bin/env python3
"""A TCP relay on loopback that delays each direction, standing in for an internet link.

    relay.py LISTEN_PORT TARGET_PORT RTT_MS [SECONDS [KB_PER_SECOND]]

Listens on 127.0.0.1:LISTEN_PORT and forwards to 127.0.0.1:TARGET_PORT, holding every chunk
for RTT_MS / 2 in each direction (so a command and its answer cost RTT_MS), and with
KB_PER_SECOND no faster than that in each direction. Loopback only, at most 64 connections,
and it ends by itself after SECONDS (default 600).
"""
import asyncio
import sys

LISTEN, TARGET, RTT = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000.0
LIFETIME = float(sys.argv[4]) if len(sys.argv) > 4 else 600.0
RATE = float(sys.argv[5]) * 1024 if len(sys.argv) > 5 else 0.0  # bytes per second; 0: unlimited
PIECE = 4096
MAX_CONNECTIONS = 64
connections = 0


async def pipe(reader, writer):
    # Chunks keep their order and each leaves RTT/2 after it arrived: latency, not a slower link.
    queue = asyncio.Queue()

    async def read():
        while data := await reader.read(65536):
            queue.put_nowait((asyncio.get_running_loop().time() + RTT / 2, data))
        queue.put_nowait((0, b""))

    async def write():
        loop = asyncio.get_running_loop()
        free_at = 0.0  # when the link has sent what went before
        while True:
            due, data = await queue.get()
            if not data:
                break
            for start in range(0, len(data), PIECE if RATE else len(data)):
                piece = data[start:start + PIECE] if RATE else data
                await asyncio.sleep(max(0.0, max(due, free_at) - loop.time()))
                writer.write(piece)
                await writer.drain()
                if RATE:
                    free_at = max(due, free_at, loop.time()) + len(piece) / RATE
        writer.close()

    await asyncio.gather(read(), write(), return_exceptions=True)


async def handle(client_reader, client_writer):
    global connections
    if connections >= MAX_CONNECTIONS:
        client_writer.close()
        return
    connections += 1
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", TARGET)
        await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer),
                             return_exceptions=True)
    finally:
        connections -= 1


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", LISTEN)
    async with server:
        await asyncio.sleep(LIFETIME)


asyncio.run(main())
