'use strict';
// The benchmarks' view of their own processes: who is whose child, read from
// /proc, so that a browser's memory can be summed over all its processes.
const fs = require('node:fs');

// Map from each process id to the ids of its children.
function process_tree() {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return children;
}

module.exports = { process_tree };
