"""A TCP proxy on 127.0.0.1 that holds every chunk it forwards for a fixed
time in each direction, so a loopback server looks like one a round trip of
twice that away (a datacenter over the internet). Bytes are forwarded in
order and unchanged; each direction holds at most 256 chunks of 256 KiB.
Prints its port once it listens; ends with its process.
Usage: sftp_bench_delay.py TARGET_PORT DELAY_MS"""
import asyncio
import sys
import time

target = int(sys.argv[1])
delay = float(sys.argv[2]) / 1000


async def forward(reader, writer):
    queue = asyncio.Queue(maxsize=256)

    async def send():
        while True:
            arrived, data = await queue.get()
            if data is None:
                break
            wait = arrived + delay - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while data := await reader.read(262144):
            await queue.put((time.monotonic(), data))
    finally:
        await queue.put((0, None))
        await sender


async def connection(client_reader, client_writer):
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    await asyncio.gather(forward(client_reader, server_writer), forward(server_reader, client_writer),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(connection, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main())
