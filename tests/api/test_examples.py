"""The documents of examples/receipts against the description's request schemas, the
description's own examples against their schemas, and documents the controller cannot print as
asked refused by the schemas too (so that the schemas say what the spooler takes)."""
import json
import os
import unittest

import openapi_check

EXAMPLES = os.environ.get("EXAMPLES_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

TICKET = {"kind": "ticket",
          "items": [{"description": "Yerba mate 1 kg", "quantity": "1", "unitPrice": "4.25",
                     "vatRate": "21.00"}]}
CUSTOMER = {"name": "Almacén Ñandú SRL", "taxIdKind": "cuit", "taxId": "30712345671",
            "vatResponsibility": "registered"}


def with_(base, **members):
    doc = json.loads(json.dumps(base))
    doc.update(members)
    return doc


def item(**members):
    return with_(TICKET["items"][0], **members)


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.api = openapi_check.Description(openapi_check.load())

    def request_schema(self, path):
        body = self.api.doc["paths"][path]["post"]["requestBody"]["content"]["application/json"]
        return body["schema"]

    def test_each_example_document_fits_its_request_schema(self):
        folder = os.path.join(EXAMPLES, "receipts")
        names = sorted(os.listdir(folder))
        self.assertIn("ticket.json", names)
        kinds = set()
        for name in names:
            with self.subTest(example=name):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    doc = json.load(f)
                path = "/v1/closings" if name.startswith("closing-") else "/v1/receipts"
                self.assertEqual(self.api.errors(doc, self.request_schema(path)), [])
                kinds.add(doc["kind"])
        # One example of every kind the schemas name.
        receipt_kinds = set()
        for variant in ["FiscalDocument", "NonFiscalDocument", "CopyRequest", "CancelRequest"]:
            kind = self.api.doc["components"]["schemas"][variant]["properties"]["kind"]
            receipt_kinds |= set(kind.get("enum", [kind.get("const")]))
        closing = self.api.doc["components"]["schemas"]["ClosingRequest"]["properties"]["kind"]
        self.assertEqual(kinds, receipt_kinds | set(closing["enum"]))

    def test_documents_that_cannot_print_as_asked_are_outside_the_schema(self):
        schema = self.request_schema("/v1/receipts")
        self.assertEqual(self.api.errors(TICKET, schema), [])
        cases = {
            "an unknown kind": with_(TICKET, kind="remito"),
            "an unknown member": with_(TICKET, tip="1.00"),
            "no items": with_(TICKET, items=[]),
            "an invoice A without its customer": with_(TICKET, kind="invoiceA"),
            "a reference on a sale": with_(TICKET, reference="Factura A 0003-00000789"),
            "receipt lines on a sale": with_(TICKET, receiptLines=["Recibimos"]),
            "a description wider than the paper": with_(TICKET, items=[item(description="x" * 41)]),
            "a blank description": with_(TICKET, items=[item(description="   ")]),
            "a control character": with_(TICKET, items=[item(description="Yerba\tmate")]),
            "a zero quantity": with_(TICKET, items=[item(quantity="0.000")]),
            "a decimal comma": with_(TICKET, items=[item(unitPrice="4,25")]),
            "a negative price": with_(TICKET, items=[item(unitPrice=-4.25)]),
            "two forms of internal tax": with_(TICKET, items=[item(
                internalTax={"coefficient": "0.1", "percent": "2"})]),
            "a payment description wider than 28": with_(TICKET, payments=[
                {"description": "x" * 29, "amount": "10"}]),
            "a CUIT with dashes": with_(TICKET, customer=with_(CUSTOMER, taxId="30-71234567-1")),
            "a DNI without its number": with_(TICKET, customer={
                "name": "Juan Pérez", "taxIdKind": "dni", "vatResponsibility": "finalConsumer"}),
            "a non-fiscal document with items": {"kind": "nonFiscal", "lines": ["Hola"],
                                                 "items": TICKET["items"]},
            "a non-fiscal document without lines": {"kind": "nonFiscal", "lines": []},
            "a copy with anything more": {"kind": "copy", "number": 3},
        }
        for what, doc in cases.items():
            with self.subTest(what):
                self.assertNotEqual(self.api.errors(doc, schema), [], json.dumps(doc))
        closing = self.request_schema("/v1/closings")
        for doc in [{"kind": "Y"}, {"kind": "z"}, {}, {"kind": "Z", "printer": 1}]:
            with self.subTest(closing=doc):
                self.assertNotEqual(self.api.errors(doc, closing), [])

    def test_the_descriptions_own_examples_fit_their_schemas(self):
        checked = 0
        for name, schema in self.api.doc["components"]["schemas"].items():
            for i, example in enumerate(schema.get("examples", [])):
                with self.subTest(schema=name, example=i):
                    self.assertEqual(self.api.errors(example, self.api.component(name)), [])
                    checked += 1

        def media_examples(node, where):
            nonlocal checked
            if isinstance(node, dict):
                if "schema" in node and "examples" in node and isinstance(node["examples"], dict):
                    for key, example in node["examples"].items():
                        with self.subTest(media=where, example=key):
                            self.assertEqual(self.api.errors(example["value"], node["schema"]), [])
                            checked += 1
                for key, value in node.items():
                    media_examples(value, where + "/" + key)
            elif isinstance(node, list):
                for i, value in enumerate(node):
                    media_examples(value, "%s/%d" % (where, i))

        media_examples(self.api.doc, "")
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
