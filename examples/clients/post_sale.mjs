// Posts a sale to the spooler's HTTP mode and prints its document number (Node 20's fetch, no
// packages).
//
//     node post_sale.mjs [URL [DOCUMENT [KEY]]]
//
// URL defaults to http://127.0.0.1:8080, DOCUMENT to ../receipts/ticket.json beside this file, KEY
// (the Idempotency-Key) to a new one. The key names the sale: every retry sends the same key, so
// the spooler prints it once however many times it arrives. A 503 with Retry-After (the
// controller not answering, its device gone) is tried again after the seconds it says; a 503
// without it is final. A connection that fails is tried again too: the sale may have been stored,
// and its key keeps it from printing twice.
//
// Environment: SPOOLER_TOKEN, the token of spooler -k; for HTTPS with the spooler's own
// certificate, Node's NODE_EXTRA_CA_CERTS=cert.pem.
//
// Prints the document number on standard output ("-" for a document without one); messages go to
// standard error. Exit status: 0 printed, 1 refused (the reason is printed), 2 bad usage, 3 given
// up (the spooler could not be reached or stayed unavailable).
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const ATTEMPTS = 10;
const WAIT_AFTER_FAILED_CONNECTION = 2; // seconds

function reason(answer) {
  const error = answer && typeof answer === 'object' ? answer.error : null;
  if (!error || typeof error !== 'object') return 'sin detalle';
  let where = error.path || '';
  if (error.command) where = `${where}, comando ${error.command}`;
  return `${error.reason}${where ? ` [${where}]` : ''}`;
}

async function main(args) {
  if (args.length > 3) {
    console.error('node post_sale.mjs [URL [DOCUMENT [KEY]]]');
    return 2;
  }
  const url = (args[0] ?? 'http://127.0.0.1:8080').replace(/\/+$/, '');
  const document = args[1] ?? new URL('../receipts/ticket.json', import.meta.url);
  const key = args[2] ?? `caja1-${randomUUID()}`;
  const body = readFileSync(document);
  const headers = { 'Content-Type': 'application/json', 'Idempotency-Key': key };
  if (process.env.SPOOLER_TOKEN) headers.Authorization = `Bearer ${process.env.SPOOLER_TOKEN}`;

  for (let attempt = 1; attempt <= ATTEMPTS; ++attempt) {
    let response;
    try {
      response = await fetch(`${url}/v1/receipts`, {
        method: 'POST', headers, body, signal: AbortSignal.timeout(120_000),
      });
    } catch (e) {
      console.error(`Sin conexion con ${url} (${e.cause?.code ?? e.message})`);
      if (attempt < ATTEMPTS) {
        await sleep(WAIT_AFTER_FAILED_CONNECTION * 1000);
        continue;
      }
      return 3;
    }
    let answer = {};
    try {
      answer = await response.json();
    } catch {
      // an answer that is no JSON: its status says enough
    }
    const retryAfter = response.headers.get('Retry-After');
    if (response.status === 503 && retryAfter !== null && attempt < ATTEMPTS) {
      console.error(`No disponible (${reason(answer)}); reintento en ${retryAfter} s`);
      await sleep(Number.parseInt(retryAfter, 10) * 1000);
      continue;
    }
    if (response.status === 200) {
      const number = answer.documentNumber ?? answer.copyNumber ?? null;
      console.log(number === null ? '-' : String(number));
      console.error(`${answer.kind}: total ${answer.total}, vuelto ${answer.change} (clave ${key})`);
      return 0;
    }
    if (response.status === 503) {
      console.error(`No disponible: ${reason(answer)}`);
      return 3;
    }
    console.error(`Rechazado (${response.status}): ${reason(answer)}`);
    return 1;
  }
  return 3;
}

process.exitCode = await main(process.argv.slice(2));
