#!/usr/bin/python3
"""The windows as a screen reader meets them, through AT-SPI: every interactive control of the
main window, the range dialog, the Other server dialog and the preview has a name, and a ticked
row is read with its fields and its state. Run by accessibility.sh (an X server and a session
bus of its own); the program lists the mailbox file its settings name, so no server is needed.

    accessibility.py PROGRAM"""
import subprocess
import sys
import time

import pyatspi

INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_PROGRESS_BAR,
}
failures = []


def wait_for(what, probe, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        try:
            found = probe()
        except Exception:  # the tree changes while it is read
            found = None
        if found:
            return found
        time.sleep(0.3)
    failures.append(f"never came: {what}")
    return None


def nodes(node, depth=0):
    """The node and those below it, tables' rows left out (their cells are checked apart)."""
    if node is None or depth > 40:
        return
    yield node
    if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE):
        return
    for i in range(node.childCount):
        yield from nodes(node.getChildAtIndex(i), depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def check_names(window, what):
    unnamed = [f"{n.getRoleName()} (in {n.parent.getRoleName()} {n.parent.name!r})" for n in nodes(window)
               if n.getRole() in INTERACTIVE and showing(n) and not n.name.strip()]
    if unnamed:
        failures.append(f"{what}: unnamed {', '.join(unnamed)}")
    print(f"{what}: {sum(1 for n in nodes(window) if n.getRole() in INTERACTIVE)} controls, {len(unnamed)} unnamed")


def find(node, role, name=None):
    for n in nodes(node):
        if n.getRole() == role and (name is None or n.name == name):
            return n
    return None


def press(node):
    node.queryAction().doAction(0)


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def window_with(app, role, name):
    for w in windows(app):
        if w is not None and find(w, role, name):
            return w
    return None


def main():
    child = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = wait_for("the program on the bus", lambda: next(
            (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "Vostrelle"), None))
        if not app:
            return
        main_window = wait_for("the main window", lambda: window_with(app, pyatspi.ROLE_PUSH_BUTTON,
                                                                     "1a. Get All Emails"))
        # A box the start may show (no network here) is closed first.
        for w in windows(app):
            if w is not None and w.getRole() == pyatspi.ROLE_ALERT:
                check_names(w, "a box")
                press(find(w, pyatspi.ROLE_PUSH_BUTTON, "OK"))
        check_names(main_window, "main window")

        # The list: a ticked row is read with its fields and its state.
        press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "1a. Get All Emails"))
        tree = find(main_window, pyatspi.ROLE_TREE, "Messages") or find(main_window, pyatspi.ROLE_TREE_TABLE,
                                                                          "Messages")
        table = tree.queryTable() if tree else None
        if wait_for("rows listed", lambda: table and table.nRows > 0 and find(
                main_window, pyatspi.ROLE_PUSH_BUTTON, "1a. Get All Emails")):
            cells = [table.getAccessibleAt(0, c) for c in range(table.nColumns)]
            texts = [c.name for c in cells if c is not None]
            print("first row:", texts)
            if not any("Alpha subject" in t for t in texts):
                failures.append(f"the row's subject is not read: {texts}")
            if not any(c.getState().contains(pyatspi.STATE_CHECKED) for c in cells if c is not None):
                failures.append("the row is not read as ticked")

        # The range dialog.
        press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "1b. Get Some Emails"))
        dialog = wait_for("the range dialog", lambda: next(
            (w for w in windows(app) if w is not None and w.getRole() == pyatspi.ROLE_DIALOG), None))
        if dialog:
            check_names(dialog, "range dialog")
            press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Continue"))  # messages 1 to 1
            wait_for("the range listed", lambda: find(main_window, pyatspi.ROLE_PUSH_BUTTON, "1b. Get Some Emails"))

        # The Other server dialog, from the domain box.
        combo = next((c for c in nodes(main_window) if c.getRole() == pyatspi.ROLE_COMBO_BOX
                      and any(i.name == "Other server…" for i in nodes(c) if i.getRole() == pyatspi.ROLE_LIST_ITEM)),
                     None)
        if not combo:
            failures.append("no domain box offering Other server…")
        else:
            items = find(combo, pyatspi.ROLE_LIST)
            index = next(i for i in range(items.childCount) if items.getChildAtIndex(i).name == "Other server…")
            # Chosen as a screen reader chooses: the list opened, the item taken.
            press(combo)
            time.sleep(1)
            current = next(i for i in range(items.childCount)
                           if items.getChildAtIndex(i).getState().contains(pyatspi.STATE_SELECTED))
            for _ in range(abs(current - index)):
                pyatspi.Registry.generateKeyboardEvent(0xff52 if index < current else 0xff54, None, pyatspi.KEY_SYM)
                time.sleep(0.2)
            pyatspi.Registry.generateKeyboardEvent(0xff0d, None, pyatspi.KEY_SYM)  # Return
            other = wait_for("the Other server dialog", lambda: next(
                (w for w in windows(app) if w is not None and w.getRole() == pyatspi.ROLE_DIALOG), None))
            if other:
                check_names(other, "Other server dialog")
                press(find(other, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))

        # The preview of the ticked messages.
        wait_for("the Other server dialog closed", lambda: not any(
            w is not None and w.getRole() == pyatspi.ROLE_DIALOG for w in windows(app)))
        press(find(main_window, pyatspi.ROLE_PUSH_BUTTON, "2. Start Exporting Selected To PDF"))
        preview = wait_for("the preview", lambda: window_with(app, pyatspi.ROLE_PUSH_BUTTON, "Export All To PDF"))
        if preview:
            check_names(preview, "preview")
    finally:
        child.terminate()
        try:
            child.wait(20)
        except subprocess.TimeoutExpired:
            child.kill()
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
