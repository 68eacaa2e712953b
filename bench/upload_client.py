#!/usr/bin/env python3
"""Uploads a file to the phone server as the phone page does: as one plain
request, or in pieces under one new key, one request after another, each on
a new connection. Comparing the two ways through this one client measures
the server alone: it sends each body with sendfile and adds next to nothing
per request (one curl sending many uploads slows down as it goes, and Node's
client spends tens of milliseconds on each new request).

Usage: upload_client.py LINK FILE NAME [PIECE_BYTES]
Prints the seconds from the first connection to the last answer. Exits with 1
when an answer is not 200 or a request takes longer than two minutes.
"""
import os
import secrets
import socket
import sys
import time
import urllib.parse

REQUEST_TIMEOUT_SECONDS = 120


def post(address, target, file, start, end):
    """POSTs bytes [start, end) of the file object; returns the answer's status line."""
    with socket.create_connection(address, timeout=REQUEST_TIMEOUT_SECONDS) as connection:
        head = f"POST {target} HTTP/1.1\r\nHost: {address[0]}\r\nContent-Length: {end - start}\r\n\r\n"
        connection.sendall(head.encode())
        if end > start:
            connection.sendfile(file, start, end - start)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    return answer.split(b"\r\n", 1)[0].decode("latin-1")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: upload_client.py LINK FILE NAME [PIECE_BYTES]")
    link, path, name = sys.argv[1:4]
    piece = int(sys.argv[4]) if len(sys.argv) == 5 else 0
    url = urllib.parse.urlsplit(link)
    if url.scheme != "http" or url.hostname != "127.0.0.1":
        sys.exit("upload_client.py: the link must be http://127.0.0.1:PORT/CODE/")
    address = (url.hostname, url.port)
    base = f"{url.path}upload?name={urllib.parse.quote(name)}"
    size = os.path.getsize(path)
    key = secrets.token_hex(16)

    with open(path, "rb") as file:
        started = time.perf_counter()
        offset = 0
        while True:
            end = size if piece == 0 else min(size, offset + piece)
            target = base if piece == 0 else f"{base}&key={key}&size={size}&offset={offset}"
            status = post(address, target, file, offset, end)
            if not status.startswith("HTTP/1.1 200 "):
                sys.exit(f"upload_client.py: the request at {offset} answered {status!r}")
            offset = end
            if offset >= size:
                break
        print(f"{time.perf_counter() - started:.6f}")


if __name__ == "__main__":
    main()
