// The protocol trace's notation of frames and command texts: control bytes by name (<STX>,
// <ETX>, <FS>, <ESC>, <ACK>, <NAK>, <DC2>, <DC4>), other bytes below 20h (and DEL, the version
// query's code) as <xx> in hex, and a
// frame's sequence number (the byte after STX) in hex in brackets, e.g. <STX>[20h]*<ETX>0064.
#pragma once

// The notation of a NUL-terminated text, into a buffer of the library's that the next call
// overwrites. frame: the text is a frame, its second byte the sequence number.
const char* TraceBytes(const char* bytes, bool frame);
