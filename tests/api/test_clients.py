"""The client examples of examples/clients (Python's standard library, Node's fetch, curl)
against the real spooler in HTTP mode (-p sim): each posts the example sale and prints its
document number; the same key again prints the same number without printing again; a document
the controller cannot print is refused with the reason and exit status 1."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_http_answers import EXAMPLES, START_BOUND, Spooler

CLIENTS = os.path.join(EXAMPLES, "clients")
RUN_BOUND = 180  # seconds: a client's retries included
# The clients to run (CLIENT in the environment: one of them; CTest runs each as a test).
NAMES = [os.environ["CLIENT"]] if os.environ.get("CLIENT") else [
    "post_sale.py", "post_sale.mjs", "post_sale.sh"]


def command(client):
    path = os.path.join(CLIENTS, client)
    if client.endswith(".py"):
        return ["/usr/bin/python3", path]
    if client.endswith(".mjs"):
        return [shutil.which("node") or "node", path]
    return ["bash", path]


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.spooler = Spooler()
        cls.url = "http://127.0.0.1:%d" % cls.spooler.port
        cls.scratch = tempfile.mkdtemp(prefix="spooler-clients-")

    @classmethod
    def tearDownClass(cls):
        cls.spooler.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def run_client(self, client, *args):
        return subprocess.run(command(client) + [self.url, *args], capture_output=True,
                              timeout=RUN_BOUND + START_BOUND, text=True)

    def printed_items(self):
        """How many times the sale's first item went to the controller (the log of -l)."""
        with open(os.path.join(self.spooler.dir, "spooler.log"), encoding="cp437") as f:
            return len(re.findall(r"Comando completado: B\|Yerba mate", f.read()))

    def test_each_client_prints_a_sale_once_and_its_number(self):
        ticket = os.path.join(EXAMPLES, "receipts", "ticket.json")
        numbers = set()
        for client in NAMES:
            with self.subTest(client=client):
                before = self.printed_items()
                key = "client-" + client
                first = self.run_client(client, ticket, key)
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertRegex(first.stdout, r"^[0-9]+\n$", first.stderr)
                again = self.run_client(client, ticket, key)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stdout, first.stdout)
                self.assertEqual(self.printed_items(), before + 1)
                numbers.add(int(first.stdout))
        self.assertEqual(len(numbers), len(NAMES), "a number for each sale")

    def test_each_client_says_why_a_document_is_refused(self):
        with open(os.path.join(EXAMPLES, "receipts", "ticket.json"), encoding="utf-8") as f:
            doc = json.load(f)
        doc["items"][1]["quantity"] = "1.12345678901"
        bad = os.path.join(self.scratch, "bad.json")
        with open(bad, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        for client in NAMES:
            with self.subTest(client=client):
                refused = self.run_client(client, bad, "client-bad-" + client)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertEqual(refused.stdout, "")
                self.assertIn("items[1].quantity", refused.stderr)
                self.assertIn("XXX.XXXXXXXXXX", refused.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
