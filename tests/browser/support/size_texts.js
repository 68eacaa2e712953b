// The one table of size texts that both pages must write: bytes -> text.
// Units step by 1024; below 10 of a unit one decimal (the nearest to the
// exact value, the larger on a tie), otherwise a whole number.
'use strict';

const KIB = 1024;
const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

const SIZE_TEXTS = [
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1.0 KB'],
  [1075, '1.0 KB'],
  [1076, '1.1 KB'],
  // Exact ties round up.
  [1.25 * KIB, '1.3 KB'],
  [1536, '1.5 KB'],
  [2.75 * MIB, '2.8 MB'],
  [10239, '10.0 KB'],
  [10240, '10 KB'],
  [10752, '11 KB'],
  [1048575, '1024 KB'],
  [MIB, '1.0 MB'],
  [2.5 * MIB, '2.5 MB'],
  // Just below a tie: the exact value decides.
  [Math.floor(9.95 * GIB), '9.9 GB'],
  [Math.ceil(9.95 * GIB), '10.0 GB'],
  [5 * GIB, '5.0 GB'],
  [2048 * GIB, '2048 GB'],
];

module.exports = { SIZE_TEXTS };
