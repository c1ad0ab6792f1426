#!/usr/bin/env bash
# Posts a sale to the spooler's HTTP mode and prints its document number (curl).
#
#     post_sale.sh [URL [DOCUMENT [KEY]]]
#
# URL defaults to http://127.0.0.1:8080, DOCUMENT to ../receipts/ticket.json beside this file, KEY
# (the Idempotency-Key) to a new one. The key names the sale: every retry sends the same key, so
# the spooler prints it once however many times it arrives. A 503 with Retry-After (the
# controller not answering, its device gone) is tried again after the seconds it says; a 503
# without it is final. A connection that fails is tried again too: the sale may have been stored,
# and its key keeps it from printing twice.
#
# Environment: SPOOLER_TOKEN, the token of spooler -k; SPOOLER_CA, the certificate to trust for
# HTTPS (the spooler's -C file).
#
# Prints the document number on standard output ("-" for a document without one); messages go to
# standard error. Exit status: 0 printed, 1 refused (the reason is printed), 2 bad usage, 3 given
# up (the spooler could not be reached or stayed unavailable).
set -u
attempts=10
wait_after_failed_connection=2  # seconds

if [ $# -gt 3 ]; then
  echo "post_sale.sh [URL [DOCUMENT [KEY]]]" >&2
  exit 2
fi
url=${1:-http://127.0.0.1:8080}
url=${url%/}
document=${2:-$(dirname "$0")/../receipts/ticket.json}
key=${3:-caja1-$(date +%s)-$$-$RANDOM}
[ -r "$document" ] || { echo "No puedo leer $document" >&2; exit 2; }

options=(-sS --max-time 120 -H 'Content-Type: application/json' -H "Idempotency-Key: $key"
         --data-binary "@$document")
[ -n "${SPOOLER_TOKEN:-}" ] && options+=(-H "Authorization: Bearer $SPOOLER_TOKEN")
[ -n "${SPOOLER_CA:-}" ] && options+=(--cacert "$SPOOLER_CA")

headers=$(mktemp) body=$(mktemp)
trap 'rm -f "$headers" "$body"' EXIT

# A member of the answer (JSON on one line, as the spooler writes it): its value as written.
member() { sed -n "s/.*\"$1\": *\(\"[^\"]*\"\|[0-9][0-9]*\|null\|true\|false\).*/\1/p" "$body" | head -1 | tr -d '"'; }
reason() { local r; r=$(member reason); echo "${r:-sin detalle}${1:+ [$(member path)]}"; }

for attempt in $(seq 1 $attempts); do
  status=$(curl "${options[@]}" -o "$body" -D "$headers" -w '%{http_code}' "$url/v1/receipts") ||
    status=000
  case $status in
  200)
    number=$(member documentNumber)
    [ -n "$number" ] || number=$(member copyNumber)
    [ "$number" = null ] || [ -z "$number" ] && number=-
    echo "$number"
    echo "$(member kind): total $(member total), vuelto $(member change) (clave $key)" >&2
    exit 0 ;;
  503)
    retry_after=$(tr -d '\r' <"$headers" | sed -n 's/^[Rr]etry-[Aa]fter: *\([0-9][0-9]*\)$/\1/p' | tail -1)
    if [ -n "$retry_after" ] && [ "$attempt" -lt $attempts ]; then
      echo "No disponible ($(reason)); reintento en $retry_after s" >&2
      sleep "$retry_after"
      continue
    fi
    echo "No disponible: $(reason)" >&2
    exit 3 ;;
  000)
    echo "Sin conexion con $url" >&2
    [ "$attempt" -lt $attempts ] || exit 3
    sleep $wait_after_failed_connection ;;
  *)
    echo "Rechazado ($status): $(reason path)" >&2
    exit 1 ;;
  esac
done
exit 3
