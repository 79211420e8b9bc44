#!/usr/bin/python3
"""The terminal in a browser: serves noVNC's pages and bridges its WebSocket to the VNC
server of the terminal's X display (a Unix socket in a folder only this user can open),
on 127.0.0.1 only, and only to whoever holds the token.

    webfront.py --port PORT --vnc SOCKET [--web DIR] [--port-file FILE]

The token comes in the environment (TERMSIM_PLAY_TOKEN), not on the command line where
every user of the machine could read it. The URL's token is good once: its first request
gets a cookie with a secret of its own, and is sent on to the page without the token;
every request after that needs the cookie. Anything else is refused (403).
"""

import argparse
import hmac
import http.cookies
import os
import secrets
import sys
import urllib.parse

from websockify import websocketproxy

COOKIE = "termsim_play"
PAGE = "/vnc_lite.html"


class Access:
    def __init__(self, token):
        self.token = token            # spent (None) after its first use
        self.secret = secrets.token_urlsafe(32)

    def spend(self, given):
        if self.token is None or not hmac.compare_digest(given.encode(), self.token.encode()):
            return False
        self.token = None
        return True

    def cookie_ok(self, header):
        if not header:
            return False
        try:
            jar = http.cookies.SimpleCookie(header)
        except http.cookies.CookieError:
            return False
        morsel = jar.get(COOKIE)
        return morsel is not None and hmac.compare_digest(morsel.value.encode(), self.secret.encode())


class Handler(websocketproxy.ProxyRequestHandler):
    access = None

    def _checked(self):
        """True when the request may go on; otherwise it has been answered."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        given = query.get("token", [""])[0]
        if given and self.access.spend(given):
            self.send_response(302)
            self.send_header("Location", PAGE)
            self.send_header("Set-Cookie", "%s=%s; Path=/; HttpOnly; SameSite=Strict" % (COOKIE, self.access.secret))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return False
        if self.access.cookie_ok(self.headers.get("Cookie")):
            return True
        self.send_error(403, "Forbidden: open the URL that ./terminal play printed")
        return False

    def _websocket_do_GET(self):
        if self._checked():
            super()._websocket_do_GET()
        else:
            self.do_GET = self._real_do_GET

    def do_HEAD(self):
        if self._checked():
            super().do_HEAD()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--vnc", required=True, help="the VNC server's Unix socket")
    parser.add_argument("--web", default="/usr/share/novnc")
    parser.add_argument("--port-file", help="written with the port once listening")
    args = parser.parse_args()
    token = os.environ.pop("TERMSIM_PLAY_TOKEN", "")
    if len(token) < 16:
        sys.exit("webfront: TERMSIM_PLAY_TOKEN must hold a token of at least 16 characters")
    Handler.access = Access(token)
    try:
        server = websocketproxy.LibProxyServer(RequestHandlerClass=Handler, listen_host="127.0.0.1",
                                               listen_port=args.port, web=args.web, unix_target=args.vnc)
    except OSError as e:
        # One line for the person who chose the port, not a traceback.
        sys.exit("webfront: can't listen on 127.0.0.1:%d: %s" % (args.port, e.strerror or e))
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
