// Shows what pass `k` prints, or everything again when `k` is negative.
(function(k) {
  var s = window.printPasses;
  if (!s) return;
  // What the last pass laid out is garbage now; collected at once, it never adds up.
  if (typeof gc === 'function') gc();
  function show(element, on) {
    if (on && s.kept.has(element)) {
      var kept = s.kept.get(element);
      element.style.setProperty('display', kept[0], kept[1]);
      s.kept.delete(element);
    } else if (!on && !s.kept.has(element)) {
      s.kept.set(element, [element.style.getPropertyValue('display'), element.style.getPropertyPriority('display')]);
      element.style.setProperty('display', 'none', 'important');
    }
  }
  var last = s.slices.length - 1;
  s.before.forEach(function(element) { show(element, k <= 0); });
  s.after.forEach(function(element) { show(element, k < 0 || k == last); });
  for (var i = 0; i < s.blocks.length; ++i)
    show(s.blocks[i], k < 0 || (i >= s.slices[k][0] && i < s.slices[k][1]));
  if (k < 0) delete window.printPasses;
})
