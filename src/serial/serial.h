// The serial layer: every record the editor stores, exchanges or imports is
// read and written here, in three notations with one set of rules.
//
//   json_value.h   the JSON value tree (numbers u64/i64/double, sorted keys)
//   json_reader.h  JSON text reader with line/column errors, parse_json
//   json_writer.h  compact and two-space pretty JSON writer, write_json
//   notation.h     the storage notation's reader and writer
//   record.h       the record layer: declare a record's fields once (Schema),
//                  read and write it in all three notations (Codec)
//   error.h        SerialError (message, line, column) and its rendering
//
// Nothing here keeps global state: readers borrow their text, writers own
// theirs, values are plain and may move between threads. Every reader takes
// arbitrary bytes and answers with an error, never reading outside its text
// and never nesting deeper than its budget of 128 levels.
#pragma once

#include "serial/error.h"
#include "serial/json_reader.h"
#include "serial/json_value.h"
#include "serial/json_writer.h"
#include "serial/notation.h"
#include "serial/number_format.h"
#include "serial/record.h"
#include "serial/utf8.h"
