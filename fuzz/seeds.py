#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/) from the command files in
examples/ and the frames the tests use. Run it again after changing the examples; the files it
writes are kept in the tree."""
import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "fuzz" / "corpus"
STX, ETX, ACK, NAK, DC2, DC4, ESC, FS = 2, 3, 6, 0x15, 0x12, 0x14, 0x1B, 0x1C


def frame(seq, text, esc=False, lower=True):
    f = bytes([STX, seq]) + (bytes([ESC]) if esc else b"") + text + bytes([ETX])
    return f + (b"%04x" if lower else b"%04X") % (sum(f) & 0xFFFF)


def body(printer=b"0000", fiscal=b"0000", extra=b""):
    return bytes([FS]) + printer + bytes([FS]) + fiscal + extra


def examples():
    out = {}
    for p in sorted((ROOT / "examples").glob("*.txt")):
        out[p.stem] = p.read_bytes()
    return out


def commands(text):
    return [line.strip(b" \t\r\n\x0c\x1a") for line in text.split(b"\n") if line.strip()]


def write(target, name, data):
    d = OUT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def main():
    ex = examples()
    good = body()
    fields = body(extra=b"\x1c1234\x1c56")
    replies = [good, body(b"0024"), good, body(fiscal=b"0088"), fields,
               b"\x01" + bytes([NAK]), b"\x01" + bytes([DC2] * 5) + bytes([ACK]) + frame(0x20, b"*" + good)]

    # The frame reader: setup byte, then the line.
    write("fiscal_frame", "answer", b"\x00" + frame(0x20, b"*" + good, lower=False))
    write("fiscal_frame", "answer_esc", b"\x01" + frame(0x22, b"\x7f" + fields, esc=True))
    write("fiscal_frame", "ack_then_answer", b"\x02" + bytes([ACK, DC2, DC4]) + frame(0x24, b"E" + good))
    write("fiscal_frame", "bad_checksum", b"\x00" + frame(0x20, b"*" + good)[:-1] + b"g")
    write("fiscal_frame", "small_buffer", b"\x0c" + frame(0x20, b"*" + fields))

    # The exchange: setup byte, command byte, then the line.
    write("fiscal_exchange", "ok", b"\x03*" + bytes([ACK]) + frame(0x20, b"*" + good))
    write("fiscal_exchange", "esc", b"\x07\x7f" + bytes([ACK]) + frame(0x20, b"\x7f" + fields, esc=True))
    write("fiscal_exchange", "nak_then_ok",
          b"\x03*" + bytes([NAK, ACK]) + frame(0x20, b"*" + good)[:-1] + b"0" + frame(0x20, b"*" + good))
    write("fiscal_exchange", "wrong_number", b"\x02*" + bytes([ACK]) + frame(0x22, b"*" + good) + frame(0x20, b"*" + good))
    write("fiscal_exchange", "printer_status", b"\x03\xa1" + bytes([ACK]) + frame(0x20, b"\xa1" + good))
    write("fiscal_exchange", "search", b"\x83*" + bytes([ACK]) + frame(0x20, b"*" + good))

    # Text routines: nfields, separator count, separators, text.
    for name, text in ex.items():
        write("util_text", name, b"\x32\x00" + text)
    write("util_text", "answer", b"\x32\x02\x1c\n" + b"0000\x1c0600\x1c00000001")
    write("util_text", "options", b"\x01\x00-t\x00-v\x009600\x00-c\x00*\x00-nl\x00--\x00rest")

    # The emulator: host frames of the examples, numbered as the library numbers them.
    for name, text in ex.items():
        seq, line, line_esc, texts = 0x20, b"", b"", b"\x02"
        for c in [b"*"] + commands(text):
            line += frame(seq, c)
            line_esc += frame(seq, c, esc=True)
            texts += c + b"\x00"
            seq = 0x20 if seq + 2 > 0x7E else seq + 2
        write("sim_line", name, b"\x00\x00" + line)
        write("sim_frames", name, b"\x00" + line)
        write("sim_frames", name + "_esc", b"\x01" + line_esc)
        write("sim_line", name + "_lk50", b"\x02\x00" + line_esc)
        write("sim_execute", name, texts)
    write("sim_line", "noise_and_nak", b"\x03\x00" + bytes([ACK, NAK, 0x41]) + frame(0x20, b"*")[:-2] + frame(0x20, b"\x7f"))
    write("sim_frames", "noise", b"\x01" + bytes([ACK, NAK, 0x41, STX, 0x20]) + frame(0x22, b"*", lower=False) + frame(0x20, b"*")[:-1])
    IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
    com = lambda cmd, value: bytes([IAC, SB, 44, cmd]) + value + bytes([IAC, SE])
    write("sim_telnet", "negotiation", b"\x03" + bytes([IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44, IAC, DO, 44])
          + com(1, b"\x00\x00\x25\x80") + com(2, b"\x08") + com(3, b"\x01") + com(4, b"\x01")
          + com(5, b"\x08") + com(10, b"\x08") + com(12, b"\x03") + frame(0x20, b"*") + bytes([IAC, IAC]))
    write("sim_telnet", "data", b"\x07" + frame(0x20, b"*") + frame(0x22, b"\xff\x1c0"))
    write("sim_execute", "factory", b"\x06" + b"\x7f\x00*\x00\xa1\x00")

    write("sim_state", "state", b"\x02" + b"".join([
        b"familia lk50\n", b"memoria 1 1 0\n", b"ultimos 12 3 1 0 2 0\n", b"cierres 4 7\n",
        b"contadores 1 0 2 12\n", b"dia 150000 26000 0 0 0\n", b"dianc 1000 173 0 0 0\n",
        b"alicuota 2100 100000 21000\n",
        b"z 3 260101 10 2 1 0 1 99000 17000 0 0 0 0 0 0 0 0\n", b"reloj 0\n",
        b"responsabilidad I\n", b"linea 1 COMERCIO DE PRUEBA\n", b"fantasia 1 LA ESQUINA\n"]))
    write("sim_state", "other_family", b"\x00familia mx7\n")

    # The spooler: command file, NUL, replies.
    for name, text in ex.items():
        write("spooler_files", name, text + b"\x00" + b"\x00".join(replies))
    write("spooler_files", "etx_in_line", b"*\r\nA\x03B\r\nE\r\n" + b"\x00" + good)
    write("spooler_files", "blanks", b"  *  \r\n\x1a\r\n\t\r\nE\x1cx  \r\n" + b"\x00" + good)
    write("spooler_answer", "good", b"\x00" + b"0000\x1c0000")
    write("spooler_answer", "fields", b"\x01" + b"0000\x1c0600\x1c1234\x1c56")
    write("spooler_answer", "printer", b"\x02" + b"0024\x1c0000")
    write("spooler_answer", "fiscal", b"\x00" + b"0000\x1c0088")

    # Receipt documents: the family (0 to 3; the bits above cut the answers short), then the JSON.
    sale = (b'{"kind": "ticket", "items": [{"description": "Yerba mate 1 kg", "quantity": "1", '
            b'"unitPrice": "4.25", "vatRate": "21.00"}, {"description": "Az\xc3\xbacar", "quantity": 2, '
            b'"unitPrice": 1.10, "vatRate": 21, "discount": {"description": "Promo", "amount": 0.5}}], '
            b'"payments": [{"description": "Efectivo", "amount": "10.00"}]}')
    customer = (b'"customer": {"name": "Cliente SA", "taxId": "30712345671", "taxIdKind": "cuit", '
                b'"vatResponsibility": "registered", "address": "Calle 1"}')
    write("receipts", "ticket_mx7", b"\x01" + sale)
    write("receipts", "ticket_lk50", b"\x46" + sale)
    write("receipts", "invoice_a", b"\x03" + b'{"kind": "invoiceA", ' + customer + b', "items": '
          b'[{"description": "Vino", "quantity": 1, "unitPrice": "9.9999", "vatRate": 21, '
          b'"internalTax": {"amount": "1.5"}}], "discounts": [{"description": "d", "amount": 1}], '
          b'"perceptions": [{"description": "IIBB", "vatRate": "3", "amount": "0.75"}]}')
    write("receipts", "credit_note", b"\x82" + b'{"kind": "creditNoteBC", "reference": "0001-123", '
          b'"fiscalText": ["x"], "items": [{"description": "Devolucion", "quantity": 1, '
          b'"unitPrice": 10, "vatRate": 21, "negative": false}]}')
    write("receipts", "receipt", b"\x02" + b'{"kind": "receiptBC", "receiptLines": ["Recibi"], '
          b'"items": [{"description": "Cuota", "quantity": 1, "unitPrice": 100, "vatRate": 0}], '
          b'"printSubtotal": true}')
    write("receipts", "non_fiscal", b"\x00" + b'{"kind": "nonFiscal", "station": "slip", '
          b'"lines": ["Turno 42", ""]}')

    # The network line's client: setup byte (chunk size, raw or RFC 2217), then what the server
    # sends: its negotiation, notifications, data with a doubled IAC; and a line address.
    write("net_codec", "negotiation", b"\x03" + bytes([IAC, DO, 44, IAC, WILL, 44, IAC, DO, 0, IAC, WILL, 0])
          + com(101, b"\x00\x00\x25\x80") + com(102, b"\x08") + com(106, b"\x30")
          + com(107, b"\x10") + frame(0x20, b"*" + good) + bytes([IAC, IAC]))
    write("net_codec", "refused", b"\x00" + bytes([IAC, WONT, 44, IAC, DONT, 44]) + bytes([ACK]))
    write("net_codec", "raw", b"\x85" + frame(0x20, b"*" + good) + bytes([IAC, IAC]))
    write("net_codec", "url", b"\x8f" + b"rfc2217://[::1]:2001")

    # HTTP mode: form byte (bit 0: JSON, bit 1: records with codes), body, NUL, answer file.
    answer = b"0000|0600|1234\r\n0024|0000\r\n"
    for name, text in ex.items():
        write("http_job", name, b"\x00" + text + b"\x00" + answer)
    write("http_job", "json", b"\x01" + b'{"commands": [["*"], ["B", "Yerba \xc3\xb1", "1.0", "21.00"]]}'
          + b"\x00" + answer)
    write("http_job", "json_codes", b"\x03" + b'{"commands": [["E"]]}' + b"\x00" + b"00" + answer)

    # HTTP mode's transport: a byte choosing the read pieces and the limits, then a connection's
    # bytes (one request or several on a kept connection).
    job = b"*\r\nE\r\n"
    post = (b"POST /v1/jobs HTTP/1.1\r\nHost: spooler\r\nContent-Type: text/plain\r\n"
            b"Content-Length: %d\r\n\r\n" % len(job)) + job
    status = b"GET /v1/status HTTP/1.1\r\nHost: spooler\r\nAuthorization: Bearer t0k3n\r\n\r\n"
    chunked = (b"POST /v1/jobs HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
               b"\r\n3\r\n*\r\n\r\n4;ext=1\r\nE\r\n\r\n0\r\nTrailer: x\r\n\r\n")
    write("http_request", "status", b"\xff" + status)
    write("http_request", "post", b"\xf3" + post)
    write("http_request", "kept", b"\xf0" + status + post + b"HEAD / HTTP/1.1\r\n\r\n" + status)
    write("http_request", "chunked", b"\xf1" + chunked + status)
    write("http_request", "chunked_over", b"\x12" + chunked)
    write("http_request", "continue", b"\xf7" + post.replace(b"Host:", b"Expect: 100-continue\r\nHost:"))
    write("http_request", "two_lengths", b"\xf2" + post.replace(b"Host:", b"Content-Length: 9\r\nHost:"))
    write("http_request", "http10", b"\xf4" + b"GET /?a=%0A HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + status)

    # The tester: sequence file, NUL, replies; answers to show.
    for name, text in ex.items():
        write("kolta_sequence", name, text + b"\x00" + b"\x00".join(replies))
    write("kolta_answer", "status", b"\x01\x00" + b"0000\x1c0600\x1c0000\x1c0000")
    write("kolta_answer", "fields", b"\x00\x05" + b"0000\x1c0600\x1c00000001\x1cABC\nDEF")


if __name__ == "__main__":
    main()
