#include "passprint.h"
#include "pagecomposer.h"
#include "mail/mimeparser.h"

#include <QPageSize>
#include <QRectF>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {
constexpr int kPassLines = 4000;

// Readies the page for printing: what stray end tags let out of the message's box goes back
// in, content wider than the paper's printable width is scaled down to fit (for printing
// only), a body that shows nothing is said to in the header, and a long text is cut in passes;
// it returns their number. With `collect`, garbage is collected first. It runs in a world of
// its own: the message's scripts stay off.
QString beforePrintScript(const QPageLayout &layout, bool collect)
{
    const double width = layout.paintRect(QPageLayout::Point).width() * 96.0 / 72.0;
    return QStringLiteral(R"js((function() {
  if (%4 && typeof gc === 'function') gc();
  var box = document.querySelector('div.message');
  if (!box) return;
  // Asked before anything is laid out: a page nested too deep is not drawn at all (-1).
  for (var node = box, depth = 0; node; ) {
    if (node.firstElementChild) {
      node = node.firstElementChild;
      if (++depth > %5) return -1;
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
  if (box.clientWidth > %1 + 1) {
    var kept = box.style.width;
    box.style.setProperty('width', '%1px', 'important');
    wide = box.scrollWidth;
    box.style.width = kept;
  }
  var notice = document.querySelector('div.notice');
  if (high < 1 && notice && !notice.hasAttribute('data-empty-body')) {
    notice.setAttribute('data-empty-body', '');
    notice.textContent = (notice.textContent.trim() + " %2").trim();
  }
  // Scaled below half, text is too small to read on paper: fixed widths give way first, so that
  // cells wrap instead, and what is still too wide is scaled.
  if (wide > 2 * %1) {
    var rules = 'div.message table, div.message [width] { width: auto !important; }'
      + ' div.message img { max-width: 100% !important; }'
      + ' div.message td, div.message th { overflow-wrap: break-word !important; }'
      + ' div.message pre { white-space: pre-wrap !important; }';
    var relax = document.createElement('style');
    relax.textContent = rules;
    document.head.appendChild(relax);
    var before = box.style.width;
    box.style.setProperty('width', '%1px', 'important');
    var relaxed = box.scrollWidth;
    box.style.width = before;
    // Kept only where it helps: content held wide by its own minimum widths stays as designed.
    if (relaxed > 2 * %1) {
      relax.remove();
    } else {
      wide = relaxed;
      relax.textContent = '@media print { ' + rules + ' }';
    }
  }
  if (wide > %1 + 1) {
    var zoom = 0.98 * %1 / wide; // a little room for borders drawn outside the measure
    var rule = document.createElement('style');
    rule.textContent = '@media print { div.message { zoom: ' + zoom + ' !important; } }';
    document.head.appendChild(rule);
  }
  // The engine holds every page of a print in memory: a long text prints in passes of about
  // %3 lines, the first with what comes before the text, the last with what follows. The
  // passes divide a plain text's blocks, or the blocks of an HTML body below its wrappers.
  var plain = box.querySelectorAll('div.plain-body'), holder = plain[0];
  if (plain.length > 1) return 1;
  if (!holder)
    for (holder = box; holder.children.length == 1; ) holder = holder.firstElementChild;
  var blocks = holder.children, slices = [], first = 0, weight = 0;
  for (var i = 0; i < blocks.length; ++i) {
    var lines = blocks[i].textContent.split('\n'), w = 20 * blocks[i].getElementsByTagName('img').length;
    for (var j = 0; j < lines.length; ++j) w += 1 + Math.floor(lines[j].length / 80);
    if (weight + w > %3 && i > first) { slices.push([first, i]); first = i; weight = 0; }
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
})())js")
        .arg(width)
        .arg(emptyBodyNotice())
        .arg(kPassLines)
        .arg(collect ? "true" : "false")
        .arg(kDeepestHtmlNesting); // deeper, the engine may take minutes to lay a page out
}

// Shows what pass `k` prints, or everything again when `k` is negative.
QString showPassScript(int k)
{
    return QStringLiteral(R"js((function(k) {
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
})(%1))js")
        .arg(k);
}
} // namespace

PassPrint::PassPrint(QWebEnginePage *page, const QPageLayout &layout, bool collect, QObject *parent)
    : QObject(parent), m_page(page), m_layout(layout), m_collect(collect)
{
}

void PassPrint::start()
{
    if (!m_page) {
        emit finished({}, false);
        return;
    }
    QPointer<PassPrint> self(this);
    m_page->runJavaScript(beforePrintScript(m_layout, m_collect), QWebEngineScript::ApplicationWorld,
                          [self](const QVariant &passes) {
                              if (!self)
                                  return;
                              if (passes.toInt() < 0) {
                                  emit self->refused(nestsTooDeep());
                                  return;
                              }
                              self->m_passes = qMax(1, passes.toInt());
                              self->printPass();
                          });
}

void PassPrint::printPass()
{
    QPointer<PassPrint> self(this);
    auto print = [self] {
        if (!self || !self->m_page) {
            if (self)
                emit self->finished(self->m_printed, false);
            return;
        }
        self->m_page->printToPdf(
            [self](const QByteArray &pdf) {
                if (!self)
                    return;
                self->m_printed.append(pdf);
                if (!pdf.isEmpty() && self->m_printed.size() < self->m_passes) {
                    emit self->progressed();
                    self->printPass();
                    return;
                }
                if (self->m_passes > 1 && self->m_page) // the page shows all of its message again
                    self->m_page->runJavaScript(showPassScript(-1), QWebEngineScript::ApplicationWorld);
                emit self->finished(self->m_printed, !pdf.isEmpty());
            },
            self->m_layout);
    };
    if (m_passes == 1)
        print();
    else
        m_page->runJavaScript(showPassScript(int(m_printed.size())), QWebEngineScript::ApplicationWorld,
                              [print](const QVariant &) { print(); });
}
