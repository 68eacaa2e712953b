// The shell's test page: calls status at once, like the window page, and
// notes what the page's security policy let through.
'use strict';

window.pageScriptRan = true;
try {
  window.evalRan = eval('true');
} catch (error) {
  window.evalRan = false;
}
window.firstSnapshot = window.sorvik.invoke('status');
