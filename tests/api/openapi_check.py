"""HTTP mode's OpenAPI description as the tests read it: a JSON Schema validator for any of its
schemas, and a check of a real answer against what the description declares for the operation
(its status, its Content-Type, its body's schema and its headers)."""
import json
import os
import re

from jsonschema import Draft202012Validator, FormatChecker, RefResolver

DESCRIPTION = os.environ.get("API_DESCRIPTION", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "api", "openapi.json"))


def load(path=DESCRIPTION):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Description:
    def __init__(self, doc):
        self.doc = doc
        self.resolver = RefResolver("", doc)

    def validator(self, schema):
        return Draft202012Validator(schema, resolver=self.resolver, format_checker=FormatChecker())

    def errors(self, instance, schema):
        """The validation errors of instance against a schema (a "$ref" to a component, or any
        schema of the description), as text; empty when it is valid."""
        return ["%s: %s" % ("/".join(str(p) for p in e.absolute_path), e.message)
                for e in self.validator(schema).iter_errors(instance)]

    def component(self, name):
        return {"$ref": "#/components/schemas/" + name}

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            _, node = self.resolver.resolve(node["$ref"])
        return node

    def response(self, path, method, status):
        """The response object the description declares, or None."""
        operation = self.doc["paths"].get(path, {}).get(method.lower())
        if operation is None:
            return None
        declared = operation["responses"].get(str(status))
        return None if declared is None else self.resolve(declared)

    def check(self, answer, declared):
        """The faults of a real answer (status, headers, body) against a declared response."""
        faults = []
        content_type = answer.header("Content-Type") or ""
        content = declared.get("content", {})
        media = content.get(content_type)
        if media is None:
            bare = content_type.split(";")[0].strip().lower()
            media = content.get(bare)
        if media is None:
            faults.append("Content-Type %r is none of %s" % (content_type, sorted(content)))
        elif "json" in content_type:
            try:
                body = json.loads(answer.body.decode("utf-8"))
            except ValueError as e:
                faults.append("body is no JSON: %s" % e)
            else:
                faults += self.errors(body, media["schema"])
        else:
            faults += self.errors(answer.body.decode("latin-1"), media["schema"])
        for name, header in declared.get("headers", {}).items():
            header = self.resolve(header)
            values = answer.headers_named(name)
            if not values:
                if header.get("required"):
                    faults.append("header %s missing" % name)
                continue
            for value in values:
                faults += ["header %s: %s" % (name, e)
                           for e in self.errors(value, header["schema"])]
        return faults


class Answer:
    """A real HTTP answer: status, headers (every field, in order) and body bytes."""

    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        values = self.headers_named(name)
        return values[0] if values else None

    def headers_named(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return "%d %s %r" % (self.status, self.headers, self.body[:400])


LOCATION = re.compile(r"^/v1/jobs/([1-9][0-9]*)$")
