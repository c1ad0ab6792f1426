"""Real answers of the spooler in HTTP mode, against the built-in controller emulator (-p sim),
checked against what the OpenAPI description declares for each operation: every status the
spooler gives must be declared, and the body (its Content-Type and schema) and the headers must
be as declared: jobs of command lines, documents (receipts, closings, a copy, a cancel) and
their refusals, the list of jobs, status, the page and the description itself."""
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import openapi_check

SPOOLER = os.environ.get("SPOOLER_PROGRAM", "spooler")
EXAMPLES = os.environ.get("EXAMPLES_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
START_BOUND = 60  # seconds: a loaded machine starts the spooler and its emulator within this
ANSWER_BOUND = 120  # seconds for any answer, a sale's included

with open(os.path.join(EXAMPLES, "venta.txt"), "rb") as f:
    SALE_437 = f.read()
SALE_JSON = {"commands": [
    [field.decode("cp437") for field in line.split(b"\x1c")]
    for line in SALE_437.replace(b"\r", b"").split(b"\n") if line.strip()]}


class Spooler:
    """The program in HTTP mode in a scratch directory, on a free loopback port."""

    def __init__(self, *extra, files=None):
        self.dir = tempfile.mkdtemp(prefix="spooler-api-")
        for name, (text, mode) in (files or {}).items():
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
        self.process = subprocess.Popen(
            [SPOOLER, "-p", "sim", "-l", "-H", "127.0.0.1:0", *extra], cwd=self.dir,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = b""
        self.port = self._wait_for_port()

    def _wait_for_port(self):
        deadline = time.monotonic() + START_BOUND
        pattern = re.compile(rb"Escuchando en http://127\.0\.0\.1:(\d+)/\n")
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [],
                                        max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            self.output += chunk
            m = pattern.search(self.output)
            if m:
                return int(m.group(1))
        self.stop()
        raise AssertionError("the spooler did not listen: %r" % self.output)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_BOUND)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            r = connection.getresponse()
            return openapi_check.Answer(r.status, r.getheaders(), r.read())
        finally:
            connection.close()

    def raw(self, data):
        """Bytes sent as they are; the answer read until the spooler closes or has sent it."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_BOUND) as s:
            s.sendall(data)
            r = http.client.HTTPResponse(s)
            r.begin()
            return openapi_check.Answer(r.status, r.getheaders(), r.read())


class AnswersAgainstTheDescription(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.spooler = Spooler()
        cls.api = openapi_check.Description(openapi_check.load())

    @classmethod
    def tearDownClass(cls):
        cls.spooler.stop()

    def expect(self, answer, path, method, status):
        """The answer has the status, and the description declares it as it came."""
        self.assertEqual(answer.status, status, answer)
        declared = self.api.response(path, method, status)
        self.assertIsNotNone(declared, "%s %s does not declare %d" % (method, path, status))
        self.assertEqual(self.api.check(answer, declared), [], answer)
        return answer

    def expect_component(self, answer, status, response):
        self.assertEqual(answer.status, status, answer)
        declared = self.api.resolve({"$ref": "#/components/responses/" + response})
        self.assertEqual(self.api.check(answer, declared), [], answer)
        return answer

    def post_job(self, body, content_type, **headers):
        headers["Content-Type"] = content_type
        return self.spooler.request("POST", "/v1/jobs", body, headers)

    def job_of(self, answer):
        m = openapi_check.LOCATION.match(answer.header("Location") or "")
        self.assertIsNotNone(m, answer)
        return m.group(0)

    def test_the_served_description_is_the_one_in_the_source_tree(self):
        answer = self.expect(self.spooler.request("GET", "/v1/openapi.json"),
                             "/v1/openapi.json", "GET", 200)
        self.assertEqual(answer.json(), self.api.doc)

    def test_a_sale_as_text_in_either_charset(self):
        answer = self.expect(self.post_job(SALE_437, "text/plain; charset=ibm437"),
                             "/v1/jobs", "POST", 200)
        self.assertEqual(answer.header("Content-Type"), "text/plain; charset=ibm437")
        self.assertEqual(answer.body.count(b"\r\n"), len(SALE_JSON["commands"]))
        utf8 = SALE_437.decode("cp437").encode("utf-8")
        answer = self.expect(self.post_job(utf8, "text/plain"), "/v1/jobs", "POST", 200)
        self.assertEqual(answer.header("Content-Type"), "text/plain; charset=utf-8")
        job = self.expect(self.spooler.request("GET", self.job_of(answer)),
                          "/v1/jobs/{id}", "GET", 200).json()
        self.assertEqual(job["state"], "done")
        self.assertEqual(job["text"], answer.body.decode("utf-8"))

    def test_a_sale_as_json_and_its_job(self):
        key = {"Idempotency-Key": "api-json-sale"}
        answer = self.expect(self.post_job(json.dumps(SALE_JSON), "application/json", **key),
                             "/v1/jobs", "POST", 200)
        body = answer.json()
        self.assertEqual(body["state"], "done")
        self.assertEqual(body["key"], "api-json-sale")
        self.assertEqual([r["code"] for r in body["answer"]],
                         [c[0] for c in SALE_JSON["commands"]])
        for record in body["answer"]:
            self.assertEqual(len(record["labels"]), len(record["fields"]), record)
        # The closing's number is labelled from the family's list (the emulator's -p sim is a
        # QTR/LK-50V): "E" answers the number of the document just printed.
        closing = body["answer"][-1]
        self.assertEqual(closing["code"], "E")
        self.assertEqual(len(closing["fields"]), 1)
        self.assertIn("documento", closing["labels"][0])
        job = self.expect(self.spooler.request("GET", self.job_of(answer)),
                          "/v1/jobs/{id}", "GET", 200)
        self.assertEqual(job.json(), body)
        again = self.expect(self.post_job(json.dumps(SALE_JSON), "application/json", **key),
                            "/v1/jobs", "POST", 200)
        self.assertEqual(again.body, answer.body)

    def test_a_job_taken_asynchronously(self):
        key = {"Idempotency-Key": "api-async", "Prefer": "respond-async"}
        accepted = self.expect(self.post_job("*\r\n", "text/plain", **key), "/v1/jobs", "POST", 202)
        location = self.job_of(accepted)
        self.assertEqual(location, "/v1/jobs/%d" % accepted.json()["id"])
        self.expect(self.spooler.request("GET", location), "/v1/jobs/{id}", "GET", 200)
        # The same key, waiting this time: answered when the job has ended.
        del key["Prefer"]
        done = self.expect(self.post_job("*\r\n", "text/plain", **key), "/v1/jobs", "POST", 200)
        self.assertEqual(self.job_of(done), location)
        job = self.expect(self.spooler.request("GET", location), "/v1/jobs/{id}", "GET", 200)
        self.assertEqual(job.json()["state"], "done")

    def test_a_refused_sale_is_a_422_as_text_and_as_json(self):
        bad = json.loads(json.dumps(SALE_JSON))
        bad["commands"][1][2] = "uno"  # the item's quantity
        text = b"\r\n".join(b"\x1c".join(f.encode("cp437") for f in c) for c in bad["commands"])
        for what, body, content_type in [("json", json.dumps(bad), "application/json"),
                                         ("text", text, "text/plain; charset=ibm437")]:
            with self.subTest(what):
                answer = self.expect(
                    self.post_job(body, content_type, **{"Idempotency-Key": "api-422-" + what}),
                    "/v1/jobs", "POST", 422)
                failed = answer.json()
                self.assertEqual(failed["state"], "failed")
                self.assertEqual(failed["error"]["line"], 2)
                self.assertTrue(failed["error"]["documentsClosed"])
                job = self.expect(self.spooler.request("GET", self.job_of(answer)),
                                  "/v1/jobs/{id}", "GET", 200)
                self.assertEqual(job.json(), failed)

    def test_requests_refused_as_the_description_says(self):
        big = b"*\r\n" * (1024 * 1024 // 3 + 1)
        cases = [
            ("an empty job", ("POST", "/v1/jobs", "\r\n\r\n", {"Content-Type": "text/plain"}),
             400, None),
            ("bad JSON", ("POST", "/v1/jobs", "{\"commands\": [", {"Content-Type":
                                                                  "application/json"}), 400, None),
            ("a line that is not UTF-8", ("POST", "/v1/jobs", b"*\r\n\xff\r\n",
                                          {"Content-Type": "text/plain"}), 400, 2),
            ("a character code page 437 lacks", ("POST", "/v1/jobs",
                                                 json.dumps({"commands": [["A", "\u20ac", "0"]]}),
                                                 {"Content-Type": "application/json"}), 400, 1),
            ("a key too long", ("POST", "/v1/jobs", "*\r\n", {"Content-Type": "text/plain",
                                                              "Idempotency-Key": "k" * 201}),
             400, None),
            ("another media type", ("POST", "/v1/jobs", "<x/>",
                                    {"Content-Type": "application/xml"}), 415, None),
            ("another charset", ("POST", "/v1/jobs", "*\r\n",
                                 {"Content-Type": "text/plain; charset=latin1"}), 415, None),
            ("no such job", ("GET", "/v1/jobs/999999999", None, {}), 404, None),
            ("a body over 1 MiB", ("POST", "/v1/jobs", big, {"Content-Type": "text/plain"}),
             413, None),
            ("headers over 8 KiB", ("GET", "/v1/status", None, {"X-Padding": "x" * 9000}),
             431, None),
        ]
        path_of = {"/v1/jobs/999999999": "/v1/jobs/{id}"}
        for what, (method, path, body, headers), status, line in cases:
            with self.subTest(what):
                answer = self.expect(self.spooler.request(method, path, body, headers),
                                     path_of.get(path, path), method, status)
                self.assertEqual(answer.json()["error"]["line"], line)
        # A key used with another body.
        key = {"Idempotency-Key": "api-conflict"}
        self.expect(self.post_job("*\r\n", "text/plain", **key), "/v1/jobs", "POST", 200)
        self.expect(self.post_job("*\r\n*\r\n", "text/plain", **key), "/v1/jobs", "POST", 409)
        # Two keys.
        answer = self.spooler.raw(b"POST /v1/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain"
                                  b"\r\nIdempotency-Key: a\r\nIdempotency-Key: b\r\n"
                                  b"Content-Length: 3\r\nConnection: close\r\n\r\n*\r\n")
        self.expect(answer, "/v1/jobs", "POST", 400)
        # A transfer coding the spooler does not read.
        answer = self.spooler.raw(b"POST /v1/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain"
                                  b"\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n")
        self.expect(answer, "/v1/jobs", "POST", 501)
        # Any other resource or method.
        for method, path in [("GET", "/v1/nothing"), ("DELETE", "/v1/jobs/1"),
                             ("POST", "/v1/status"), ("GET", "/v1/jobs/0")]:
            with self.subTest(method=method, path=path):
                self.expect_component(self.spooler.request(method, path, ""), 404, "NotFound")

    def test_status_and_page(self):
        status = self.expect(self.spooler.request("GET", "/v1/status"), "/v1/status", "GET", 200)
        self.assertEqual(status.json()["port"], "sim")
        page = self.expect(self.spooler.request("GET", "/"), "/", "GET", 200)
        self.assertIn(b"<table", page.body)

    def test_the_list_of_recent_jobs(self):
        for n in range(3):
            self.expect(self.post_job("*\r\n", "text/plain"), "/v1/jobs", "POST", 200)
        answer = self.expect(self.spooler.request("GET", "/v1/jobs?limit=2"), "/v1/jobs", "GET",
                             200)
        jobs = answer.json()["jobs"]
        self.assertEqual(len(jobs), 2)
        self.assertGreater(jobs[0]["id"], jobs[1]["id"])
        for limit in ["0", "101", "x"]:
            with self.subTest(limit=limit):
                self.expect(self.spooler.request("GET", "/v1/jobs?limit=" + limit), "/v1/jobs",
                            "GET", 400)


def example(name):
    with open(os.path.join(EXAMPLES, "receipts", name), "rb") as f:
        return f.read()


class DocumentsAgainstTheDescription(unittest.TestCase):
    """Receipts, closings, a copy and a cancel on the emulator's QTR/LK-50V (-p sim), which
    offers every kind: their answers, refusals and jobs as the description declares them."""

    @classmethod
    def setUpClass(cls):
        cls.spooler = Spooler()
        cls.api = openapi_check.Description(openapi_check.load())
        deadline = time.monotonic() + START_BOUND
        while time.monotonic() < deadline:  # documents wait for the controller's family
            if cls.spooler.request("GET", "/v1/status").json()["family"] is not None:
                return
            time.sleep(0.05)
        raise AssertionError("the controller's family never showed in the status")

    @classmethod
    def tearDownClass(cls):
        cls.spooler.stop()

    expect = AnswersAgainstTheDescription.expect
    job_of = AnswersAgainstTheDescription.job_of

    def post(self, path, body, content_type="application/json", **headers):
        headers["Content-Type"] = content_type
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        return self.spooler.request("POST", path, body, headers)

    def expect_job(self, answer):
        """The job of an answer, as GET shows it, is the answer itself."""
        job = self.expect(self.spooler.request("GET", self.job_of(answer)), "/v1/jobs/{id}",
                          "GET", 200)
        self.assertEqual(job.json(), answer.json())
        return job.json()

    def test_each_kind_of_document_prints_and_its_job_says_so(self):
        number = {}
        names = sorted(n for n in os.listdir(os.path.join(EXAMPLES, "receipts"))
                       if not n.startswith("closing-") and n not in ("copy.json", "cancel.json"))
        for name in names:
            with self.subTest(example=name):
                answer = self.expect(self.post("/v1/receipts", example(name),
                                               **{"Idempotency-Key": "doc-" + name}),
                                     "/v1/receipts", "POST", 200)
                result = answer.json()
                self.assertTrue(result["ok"])
                self.assertEqual(result["type"], "receipt")
                kind = json.loads(example(name))["kind"]
                self.assertEqual(result["kind"], "invoiceBC" if kind == "ticket" else kind)
                if kind != "nonFiscal":
                    self.assertIsInstance(result["documentNumber"], int)
                    number[kind] = result["documentNumber"]
                for record in result["answer"]:
                    self.assertEqual(len(record["labels"]), len(record["fields"]), record)
                self.expect_job(answer)
        self.assertEqual(json.loads(example("ticket.json"))["payments"][0]["amount"], "10.00")
        # A copy of the last document, then a cancel with nothing open.
        copy = self.expect(self.post("/v1/receipts", {"kind": "copy"}), "/v1/receipts", "POST",
                           200).json()
        self.assertIsInstance(copy["copyNumber"], int)
        cancel = self.expect(self.post("/v1/receipts", {"kind": "cancel"}), "/v1/receipts",
                             "POST", 200).json()
        self.assertEqual((cancel["ok"], cancel["cancelled"]), (True, False))
        for kind in ["X", "Z"]:
            with self.subTest(closing=kind):
                closing = self.expect(self.post("/v1/closings", {"kind": kind}), "/v1/closings",
                                      "POST", 200)
                self.assertEqual(closing.json()["kind"], kind)
                self.assertEqual(closing.json()["type"], "closing")
                self.expect_job(closing)
        listed = self.expect(self.spooler.request("GET", "/v1/jobs?limit=100"), "/v1/jobs", "GET",
                             200).json()["jobs"]
        self.assertEqual([j["type"] for j in listed[:2]], ["closing", "closing"])
        self.assertTrue(all(listed[i]["id"] > listed[i + 1]["id"] for i in range(len(listed) - 1)))

    def test_a_document_taken_asynchronously(self):
        key = {"Idempotency-Key": "doc-async", "Prefer": "respond-async"}
        accepted = self.expect(self.post("/v1/receipts", example("ticket.json"), **key),
                               "/v1/receipts", "POST", 202)
        location = self.job_of(accepted)
        self.expect(self.spooler.request("GET", location), "/v1/jobs/{id}", "GET", 200)
        del key["Prefer"]
        done = self.expect(self.post("/v1/receipts", example("ticket.json"), **key),
                           "/v1/receipts", "POST", 200)
        self.assertEqual(self.job_of(done), location)

    def test_documents_that_cannot_print_as_asked_are_400_naming_the_value(self):
        ticket = json.loads(example("ticket.json"))
        many_decimals = json.loads(example("ticket.json"))
        many_decimals["items"][1]["quantity"] = "1.12345678901"
        cases = [
            ("/v1/receipts", many_decimals, "items[1].quantity"),
            ("/v1/receipts", dict(ticket, kind="factura"), "kind"),
            ("/v1/receipts", {"kind": "copy", "items": []}, "items"),
            ("/v1/receipts", "{\"kind\": ", ""),
            ("/v1/closings", {"kind": "Y"}, "kind"),
        ]
        for path, body, at in cases:
            with self.subTest(path=path, at=at):
                answer = self.expect(self.post(path, body), path, "POST", 400)
                self.assertEqual(answer.json()["error"]["path"], at)
        # The request itself: no path.
        answer = self.expect(self.post("/v1/receipts", example("ticket.json"),
                                       **{"Idempotency-Key": ""}), "/v1/receipts", "POST", 400)
        self.assertNotIn("path", answer.json()["error"])
        for path in ["/v1/receipts", "/v1/closings"]:
            with self.subTest(media=path):
                self.expect(self.post(path, example("closing-x.json"), "text/plain"), path,
                            "POST", 415)

    def test_a_key_names_one_job_across_endpoints(self):
        key = {"Idempotency-Key": "doc-conflict"}
        first = self.expect(self.post("/v1/closings", {"kind": "X"}, **key), "/v1/closings",
                            "POST", 200)
        again = self.expect(self.post("/v1/closings", {"kind": "X"}, **key), "/v1/closings",
                            "POST", 200)
        self.assertEqual(again.body, first.body)
        self.expect(self.post("/v1/closings", {"kind": "Z"}, **key), "/v1/closings", "POST", 409)
        self.expect(self.post("/v1/receipts", {"kind": "X"}, **key), "/v1/receipts", "POST", 409)
        self.expect(self.post("/v1/jobs", "*\r\n", "text/plain", **key), "/v1/jobs", "POST", 409)
        jobs_key = {"Idempotency-Key": "doc-conflict-job"}
        self.expect(self.post("/v1/jobs", "*\r\n", "text/plain", **jobs_key), "/v1/jobs", "POST",
                    200)
        self.expect(self.post("/v1/receipts", {"kind": "cancel"}, **jobs_key), "/v1/receipts",
                    "POST", 409)

    def test_a_refused_document_is_a_422_with_the_step(self):
        # A sale left open by command lines: the document's opening is refused, and the closing
        # of documents cancels the sale that was open.
        self.expect(self.post("/v1/jobs", "@\x1cB\x1cT\r\n", "text/plain"), "/v1/jobs", "POST",
                    200)
        answer = self.expect(self.post("/v1/receipts", example("ticket.json")), "/v1/receipts",
                             "POST", 422)
        error = answer.json()["error"]
        self.assertEqual((error["step"], error["line"], error["path"], error["command"]),
                         (0, 1, "kind", "40h"))
        self.assertTrue(error["documentsClosed"])
        self.assertFalse(answer.json()["cancelled"])
        self.expect_job(answer)
        # Nothing is left open: the next document prints.
        self.expect(self.post("/v1/receipts", example("ticket.json")), "/v1/receipts", "POST", 200)

    def test_the_page_lists_the_last_jobs_escaped(self):
        self.expect(self.post("/v1/closings", {"kind": "X"}, **{"Idempotency-Key": "<b>&x"}),
                    "/v1/closings", "POST", 200)
        page = self.expect(self.spooler.request("GET", "/"), "/", "GET", 200).body.decode()
        self.assertIn('<table id="jobs">', page)
        self.assertIn("&lt;b&gt;&amp;x", page)
        self.assertNotIn("<b>&x", page)


class WithAToken(unittest.TestCase):
    TOKEN = "api-test-token-7f3a"

    @classmethod
    def setUpClass(cls):
        cls.spooler = Spooler("-k", "token", files={"token": (cls.TOKEN + "\n", 0o600)})
        cls.api = openapi_check.Description(openapi_check.load())

    @classmethod
    def tearDownClass(cls):
        cls.spooler.stop()

    def test_a_request_without_the_token_is_a_401_offering_both_schemes(self):
        import base64
        for path in ["/v1/status", "/v1/jobs/1", "/", "/v1/jobs", "/v1/openapi.json"]:
            for what, headers in [("none", {}), ("another", {"Authorization": "Bearer x"})]:
                with self.subTest(path=path, token=what):
                    answer = self.spooler.request("GET", path, headers=headers)
                    self.assertEqual(answer.status, 401)
                    route = "/v1/jobs/{id}" if path.startswith("/v1/jobs/") else path
                    declared = self.api.response(route, "GET", 401)
                    self.assertIsNotNone(declared)
                    self.assertEqual(self.api.check(answer, declared), [], answer)
                    self.assertEqual(sorted(answer.headers_named("WWW-Authenticate")),
                                     ["Basic realm=\"spooler\"", "Bearer"])
        basic = base64.b64encode(b"caja:" + self.TOKEN.encode()).decode()
        for scheme in ["Bearer " + self.TOKEN, "Basic " + basic]:
            with self.subTest(scheme=scheme.split()[0]):
                answer = self.spooler.request("GET", "/v1/status",
                                              headers={"Authorization": scheme})
                self.assertEqual(answer.status, 200)
                declared = self.api.response("/v1/status", "GET", 200)
                self.assertEqual(self.api.check(answer, declared), [], answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
