#!/usr/bin/python3
"""SMTP servers for the tests, over aiosmtpd, on free loopback ports.

Four listeners: "starttls" (STARTTLS required before anything else), "implicit" (TLS from the
first byte), "plain" (no TLS, login allowed in the clear) and "nostarttls" (offers no STARTTLS).
Each takes PLAIN and LOGIN for one user and XOAUTH2 for one bearer token. The first line on
standard output names the ports: "starttls=P implicit=P plain=P nostarttls=P". Every login, every
QUIT and every message is recorded in the output folder before the server answers it: events.log holds one
tab-separated line per event, and message-N.eml the bytes of DATA N.
"""

import argparse
import asyncio
import base64
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.messages = 0

    def line(self, *fields):
        with open(os.path.join(self.folder, "events.log"), "a", encoding="utf-8") as log:
            log.write("\t".join(fields) + "\n")
            log.flush()
            os.fsync(log.fileno())


class Handler:
    def __init__(self, name, recorder, user, password, token):
        self.name = name
        self.recorder = recorder
        self.user = user
        self.password = password
        self.token = token

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == self.user
              and auth_data.password.decode("utf-8", "replace") == self.password)
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else ""
        self.recorder.line("auth", self.name, mechanism, login, "ok" if ok else "refused")
        return AuthResult(success=ok, handled=False)

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 2:
            raw = base64.b64decode(args[2])
        else:
            raw = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(raw, bytes):
                return AuthResult(success=False, handled=False)
        expected = b"\x01auth=Bearer " + self.token.encode() + b"\x01\x01"
        ok = raw.startswith(b"user=") and raw.endswith(expected)
        self.recorder.line("xoauth2", self.name, base64.b64encode(raw).decode(), "ok" if ok else "refused")
        if not ok:
            return AuthResult(success=False, handled=False)
        login = raw[len(b"user="):len(raw) - len(expected)]
        return AuthResult(success=True, auth_data=LoginPassword(login, b""))

    async def handle_QUIT(self, server, session, envelope):
        self.recorder.line("quit", self.name)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        self.recorder.messages += 1
        number = self.recorder.messages
        with open(os.path.join(self.recorder.folder, f"message-{number}.eml"), "wb") as out:
            out.write(envelope.original_content or envelope.content)
        self.recorder.line("message", self.name, str(number), envelope.mail_from,
                           ",".join(envelope.rcpt_tos))
        return "250 OK"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--token", required=True)
    options = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(options.cert, options.key)
    recorder = Recorder(options.out)
    loop = asyncio.get_running_loop()

    def factory(name, **kwargs):
        handler = Handler(name, recorder, options.user, options.password, options.token)
        # Large test messages must fit: 64 MiB.
        return lambda: SMTP(handler, hostname="aiosmtpd.test", authenticator=handler.authenticate,
                            data_size_limit=64 * 1024 * 1024, **kwargs)

    listeners = [
        ("starttls", factory("starttls", tls_context=context, require_starttls=True,
                             auth_required=True), None),
        ("implicit", factory("implicit", auth_required=True, auth_require_tls=False), context),
        ("plain", factory("plain", auth_required=True, auth_require_tls=False), None),
        ("nostarttls", factory("nostarttls", auth_required=True, auth_require_tls=False), None),
    ]
    ports = []
    for name, make, server_ssl in listeners:
        server = await loop.create_server(make, host="127.0.0.1", port=0, ssl=server_ssl)
        ports.append(f"{name}={server.sockets[0].getsockname()[1]}")
    print(" ".join(ports), flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
