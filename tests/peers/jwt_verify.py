# Verifies JSON Web Tokens with PyJWT. Reads lines "ALG KEYFILE TOKEN" from the file
# named by the first argument (KEYFILE: the secret for HS*, a public key PEM
# otherwise) and prints one line per token: "ok" or "rejected <reason>". Audience
# "verifiers" and issuer "vyn-test" are required.
import sys

import jwt

for line in open(sys.argv[1], encoding="utf-8"):
    alg, keyfile, token = line.split()
    key = open(keyfile, "rb").read()
    try:
        jwt.decode(token, key, algorithms=[alg], audience="verifiers", issuer="vyn-test")
        print("ok", flush=True)
    except Exception as error:
        print("rejected", type(error).__name__, flush=True)
