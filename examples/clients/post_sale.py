#!/usr/bin/env python3
"""Posts a sale to the spooler's HTTP mode and prints its document number (Python's standard
library only).

    post_sale.py [URL [DOCUMENT [KEY]]]

URL defaults to http://127.0.0.1:8080, DOCUMENT to ../receipts/ticket.json beside this file, KEY
(the Idempotency-Key) to a new one. The key names the sale: every retry sends the same key, so the
spooler prints it once however many times it arrives. A 503 with Retry-After (the controller not
answering, its device gone) is tried again after the seconds it says; a 503 without it is final.
A connection that fails is tried again too: the sale may have been stored, and its key keeps it
from printing twice.

Environment: SPOOLER_TOKEN, the token of spooler -k; SPOOLER_CA, the certificate to trust for
HTTPS (the spooler's -C file).

Prints the document number on standard output ("-" for a document without one); messages go to
standard error. Exit status: 0 printed, 1 refused (the reason is printed), 2 bad usage, 3 given up
(the spooler could not be reached or stayed unavailable).
"""
import json
import os
import ssl
import sys
import time
import urllib.error
import urllib.request
import uuid

ATTEMPTS = 10
WAIT_AFTER_FAILED_CONNECTION = 2  # seconds


def main(argv):
    if len(argv) > 4:
        print("post_sale.py [URL [DOCUMENT [KEY]]]", file=sys.stderr)
        return 2
    url = (argv[1] if len(argv) > 1 else "http://127.0.0.1:8080").rstrip("/")
    document = argv[2] if len(argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "receipts", "ticket.json")
    key = argv[3] if len(argv) > 3 else "caja1-" + uuid.uuid4().hex
    with open(document, "rb") as f:
        body = f.read()
    headers = {"Content-Type": "application/json", "Idempotency-Key": key}
    if os.environ.get("SPOOLER_TOKEN"):
        headers["Authorization"] = "Bearer " + os.environ["SPOOLER_TOKEN"]
    context = ssl.create_default_context(cafile=os.environ.get("SPOOLER_CA"))

    for attempt in range(1, ATTEMPTS + 1):
        request = urllib.request.Request(url + "/v1/receipts", data=body, headers=headers,
                                         method="POST")
        try:
            with urllib.request.urlopen(request, timeout=120, context=context) as r:
                status, answer = r.status, json.load(r)
        except urllib.error.HTTPError as e:
            status, retry_after = e.code, e.headers.get("Retry-After")
            try:
                answer = json.loads(e.read())
            except ValueError:
                answer = {}
            if status == 503 and retry_after is not None and attempt < ATTEMPTS:
                print("No disponible (%s); reintento en %s s" % (reason(answer), retry_after),
                      file=sys.stderr)
                time.sleep(int(retry_after))
                continue
        except (urllib.error.URLError, OSError) as e:
            print("Sin conexion con %s (%s)" % (url, getattr(e, "reason", e)), file=sys.stderr)
            if attempt < ATTEMPTS:
                time.sleep(WAIT_AFTER_FAILED_CONNECTION)
                continue
            return 3

        if status == 200:
            number = answer.get("documentNumber", answer.get("copyNumber"))
            print("-" if number is None else number)
            print("%s: total %s, vuelto %s (clave %s)" % (
                answer.get("kind"), answer.get("total"), answer.get("change"), key),
                file=sys.stderr)
            return 0
        if status == 503:
            print("No disponible: %s" % reason(answer), file=sys.stderr)
            return 3
        print("Rechazado (%d): %s" % (status, reason(answer)), file=sys.stderr)
        return 1
    return 3


def reason(answer):
    error = answer.get("error") if isinstance(answer, dict) else None
    if not isinstance(error, dict):
        return "sin detalle"
    where = error.get("path") or ""
    if error.get("command"):
        where = "%s, comando %s" % (where, error["command"])
    return "%s%s" % (error.get("reason"), " [%s]" % where if where else "")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
