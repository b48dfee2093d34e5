// Readies the page for printing: what stray end tags let out of the message's box goes back
// in, content wider than the paper's printable width is scaled down to fit (for printing
// only), a body that shows nothing is said to in the header, and a long text is cut in passes;
// it returns their number, or -1 for a page nested too deep to lay out. It runs in a world of
// its own: the message's scripts stay off.
(function(settings) {
  if (settings.collect && typeof gc === 'function') gc();
  var box = document.querySelector('div.message');
  if (!box) return;
  // Asked before anything is laid out: a page nested too deep is not drawn at all (-1).
  for (var node = box, depth = 0; node; ) {
    if (node.firstElementChild) {
      node = node.firstElementChild;
      if (++depth > settings.deepestNesting) return -1;
      continue;
    }
    while (node !== box && !node.nextElementSibling) { node = node.parentElement; --depth; }
    node = node === box ? null : node.nextElementSibling;
  }
  // Stray end tags in the message close its box early; what they let out goes back in.
  for (var out; (out = box.nextSibling); ) box.appendChild(out);
  // One layout answers both questions. A page with no view is laid out zero wide, so what
  // sticks out then is what cannot be narrower than that; only a wider view needs the
  // paper's width tried.
  var high = box.offsetHeight, wide = box.scrollWidth;
  if (box.clientWidth > settings.printWidth + 1) {
    var kept = box.style.width;
    box.style.setProperty('width', settings.printWidth + 'px', 'important');
    wide = box.scrollWidth;
    box.style.width = kept;
  }
  var notice = document.querySelector('div.notice');
  if (high < 1 && notice && !notice.hasAttribute('data-empty-body')) {
    notice.setAttribute('data-empty-body', '');
    notice.textContent = (notice.textContent.trim() + ' ' + settings.emptyBodyNotice).trim();
  }
  // Scaled below half, text is too small to read on paper: fixed widths give way first, so that
  // cells wrap instead, and what is still too wide is scaled.
  if (wide > 2 * settings.printWidth) {
    var rules = 'div.message table, div.message [width] { width: auto !important; }'
      + ' div.message img { max-width: 100% !important; }'
      + ' div.message td, div.message th { overflow-wrap: break-word !important; }'
      + ' div.message pre { white-space: pre-wrap !important; }';
    var relax = document.createElement('style');
    relax.textContent = rules;
    document.head.appendChild(relax);
    var before = box.style.width;
    box.style.setProperty('width', settings.printWidth + 'px', 'important');
    var relaxed = box.scrollWidth;
    box.style.width = before;
    // Kept only where it helps: content held wide by its own minimum widths stays as designed.
    if (relaxed > 2 * settings.printWidth) {
      relax.remove();
    } else {
      wide = relaxed;
      relax.textContent = '@media print { ' + rules + ' }';
    }
  }
  if (wide > settings.printWidth + 1) {
    var zoom = 0.98 * settings.printWidth / wide; // a little room for borders drawn outside the measure
    var rule = document.createElement('style');
    rule.textContent = '@media print { div.message { zoom: ' + zoom + ' !important; } }';
    document.head.appendChild(rule);
  }
  // The engine holds every page of a print in memory: a long text prints in passes of about
  // settings.passLines lines, the first with what comes before the text, the last with what
  // follows. The passes divide a plain text's blocks, or the blocks of an HTML body below its wrappers.
  var plain = box.querySelectorAll('div.plain-body'), holder = plain[0];
  if (plain.length > 1) return 1;
  if (!holder)
    for (holder = box; holder.children.length == 1; ) holder = holder.firstElementChild;
  var blocks = holder.children, slices = [], first = 0, weight = 0;
  for (var i = 0; i < blocks.length; ++i) {
    var lines = blocks[i].textContent.split('\n'), w = 20 * blocks[i].getElementsByTagName('img').length;
    for (var j = 0; j < lines.length; ++j) w += 1 + Math.floor(lines[j].length / 80);
    if (weight + w > settings.passLines && i > first) { slices.push([first, i]); first = i; weight = 0; }
    weight += w;
  }
  slices.push([first, blocks.length]);
  if (slices.length < 2) return 1;
  var before = [document.querySelector('div.header')], after = [];
  for (var node = holder; node !== box; node = node.parentElement)
    for (var other = node.parentElement.firstElementChild; other; other = other.nextElementSibling)
      if (other !== node)
        (other.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING ? before : after).push(other);
  window.printPasses = {slices: slices, blocks: blocks, before: before, after: after, kept: new Map()};
  return slices.length;
})
