// Puts the next composed page in place of the one the document holds, without a navigation:
// the same document and script world take the new text (a fresh document per message cost
// about a third of each message's work). Every element of the last page goes, with what our
// print scripts left; with `collect`, so does the garbage of the last few pages, which the
// engine's own pace would let pile up to several times a page's size. The document is closed by
// a later script: only then have its pictures begun to load, and its load waits for them.
(function(page) {
delete window.printPasses;
document.open();
if (page.collect && typeof gc === 'function')
    gc();
document.write(page.html);
})
