// Texts the phone-page suites of every engine send and show, and the checks
// of the cards they draw.
'use strict';
const assert = require('node:assert/strict');

// Typed on the phone: lines, other scripts, markup that must stay text.
const phone_texts = ['https://example.org/a?b=1', 'Zeile 1\nстрока 2 😀\n<b>not bold</b>'];

// Characters a browser draws as nothing, or that turn the text around them:
// inside a link, any of them lets what the link shows differ from where it
// points ("https://bank.test/pay/\u061c100//999" reads as ".../999//100").
const invisible_characters = [
  ['arabic letter mark', '\u061c'],
  ['left-to-right mark', '\u200e'],
  ['right-to-left mark', '\u200f'],
  ['left-to-right embedding', '\u202a'],
  ['right-to-left embedding', '\u202b'],
  ['pop directional formatting', '\u202c'],
  ['left-to-right override', '\u202d'],
  ['right-to-left override', '\u202e'],
  ['left-to-right isolate', '\u2066'],
  ['right-to-left isolate', '\u2067'],
  ['first strong isolate', '\u2068'],
  ['pop directional isolate', '\u2069'],
  ['zero width space', '\u200b'],
  ['zero width non-joiner', '\u200c'],
  ['zero width joiner', '\u200d'],
  ['word joiner', '\u2060'],
  ['zero width no-break space', '\ufeff'],
  ['soft hyphen', '\u00ad'],
  ['hangul filler', '\u3164'],
];
const invisible_path = (name) => name.replaceAll(' ', '-');

// Offered by the computer, oldest first. The third hides a link's end behind
// direction marks and control characters, and has a line far wider than a
// phone; the fourth has one link per invisible character, each followed by it.
const computer_texts = [
  'Plain words and <img src=x onerror=alert(1)> markup',
  'Meet at https://example.org/room?id=7. Or http://192.168.1.20:8080/x, then go.',
  '\u202e evil https://example.com/\u202egpj.exe \u0007' + 'W'.repeat(5000) + '\u2066 https://example.net/ok',
  invisible_characters
    .map(([name, character]) => `pay https://bank.test/${invisible_path(name)}/${character}100//999 now`)
    .join('\n'),
];

// Runs in the page: each card's shown text, its links and their looks, and
// whether any card is wider than the page.
function read_cards() {
  const page_width = document.documentElement.clientWidth;
  return [...document.querySelectorAll('#texts li')].map((card) => ({
    text: card.querySelector('.text-body').textContent,
    elements: [...card.querySelector('.text-body').querySelectorAll('*')].map((node) => node.tagName),
    links: [...card.querySelectorAll('.text-body a')].map((link) => ({
      href: link.getAttribute('href'),
      text: link.textContent,
      target: link.target,
      rel: link.rel,
      direction: getComputedStyle(link).direction,
      isolated: getComputedStyle(link).unicodeBidi,
    })),
    button: card.querySelector('button').textContent,
    fits: card.getBoundingClientRect().right <= page_width + 0.5,
    above_files: Boolean(card.parentElement.compareDocumentPosition(document.getElementById('files')) & 4),
  }));
}

// The cards, newest first, as computer_texts should draw them.
async function check_cards(cards) {
  assert.equal(cards.length, computer_texts.length);
  assert.deepEqual(
    cards.map((card) => card.text),
    [...computer_texts].reverse(),
    'every text is shown whole, as text',
  );
  for (const card of cards) {
    assert.equal(card.button, 'Copy');
    assert.ok(card.fits, 'a card stays within the page');
    assert.ok(card.above_files);
    assert.ok(card.elements.every((tag) => tag === 'A'), `only links are elements: ${card.elements}`);
    for (const link of card.links) {
      // What a link shows is where it points.
      assert.equal(link.text, link.href);
      assert.equal(link.target, '_blank');
      assert.deepEqual(link.rel.split(' ').sort(), ['noopener', 'noreferrer']);
      assert.equal(link.direction, 'ltr');
      assert.equal(link.isolated, 'isolate');
    }
  }
  const [disguised, hostile, meeting, plain] = cards;
  assert.deepEqual(plain.links, []);
  assert.deepEqual(
    meeting.links.map((link) => link.href),
    ['https://example.org/room?id=7', 'http://192.168.1.20:8080/x'],
  );
  assert.deepEqual(
    hostile.links.map((link) => link.href),
    ['https://example.com/', 'https://example.net/ok'],
  );
  // Each link ends where its invisible character starts; the rest stays text.
  assert.deepEqual(
    disguised.links.map((link) => link.href),
    invisible_characters.map(([name]) => `https://bank.test/${invisible_path(name)}/`),
  );
}

module.exports = { phone_texts, computer_texts, read_cards, check_cards };
