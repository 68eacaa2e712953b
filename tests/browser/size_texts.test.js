// Both pages write sizes by one rule: the one table of size texts, run
// against the `size` function of the window page (ui/app.js) and of the
// phone page (src/server/page/phone.js), taken from the scripts as shipped.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { SIZE_TEXTS } = require('./support/size_texts');

const root = path.resolve(__dirname, '../..');
const UNITS = ['B', 'KB', 'MB', 'GB'];

// The page's own `size` function, with the unit list it closes over.
function pageSizeFunction(file) {
  const source = fs.readFileSync(path.join(root, file), 'utf8');
  const found = /\n( *)function size\(bytes\) \{\n[\s\S]*?\n\1\}\n/.exec(source);
  assert.ok(found, `${file} has no size function`);
  return new Function('UNITS', 'units', `${found[0]}\nreturn size;`)(UNITS, UNITS);
}

for (const file of ['ui/app.js', 'src/server/page/phone.js']) {
  test(`${file} writes every size of the table`, () => {
    const size = pageSizeFunction(file);
    assert.deepEqual(
      SIZE_TEXTS.map(([bytes]) => [bytes, size(bytes)]),
      SIZE_TEXTS,
    );
  });
}
