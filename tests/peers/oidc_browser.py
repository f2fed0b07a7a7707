# A browser for the login and consent pages of the development authorization server.
#   oidc_browser.py CAFILE URL
# Follows redirects itself, keeping cookies; on a page with a form it posts the form's
# fields (login and password filled in). Stops after the request to a loopback http URL
# (the redirect target of the application under test), printing that URL. Gives up
# after 20 steps.
import http.cookiejar
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

CAFILE, url = sys.argv[1], sys.argv[2]


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


opener = urllib.request.build_opener(
    urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()),
    urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=CAFILE)),
    NoRedirect())

data = None
for _ in range(20):
    try:
        response = opener.open(urllib.request.Request(url, data=data), timeout=20)
        status, headers, body = response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        status, headers, body = error.code, error.headers, error.read().decode()
    if url.startswith("http://127.0.0.1") or url.startswith("http://[::1]"):
        print(url, status, body)
        sys.exit(0)
    data = None
    if 300 <= status < 400:
        url = urllib.parse.urljoin(url, headers["Location"])
        continue
    form = re.search(r'<form[^>]*action="([^"]*)"', body)
    if status != 200 or not form:
        sys.exit("stuck at %s: %s %s" % (url, status, body[:500]))
    fields = {}
    for tag in re.findall(r"<input[^>]*>", body):
        name, value = re.search(r'name="([^"]*)"', tag), re.search(r'value="([^"]*)"', tag)
        if name:
            fields[name.group(1)] = value.group(1) if value else ""
    fields.update({"login": "user", "password": "secret"})
    data = urllib.parse.urlencode(fields).encode()
    url = urllib.parse.urljoin(url, form.group(1))
sys.exit("too many steps")
