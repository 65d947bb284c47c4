#!/usr/bin/env python3
"""Draws the skin's windows and main-window states as PNG pictures, the way a player sees them.

The launcher fills most texts at run time (titles from the theme configuration, progress
figures, paths). This tool writes preview layouts that hold those texts as a running launcher
would show them, packs them with the skin into a scratch package and has `arden skin render`
draw each one. Dialogs are drawn over the dimmed main window, since they cover it when open.

With --check it draws nothing: it runs `arden skin check --fit` on the same filled-in layouts
in every language at each scale, so that texts the launcher sets at run time (progress figures,
paths, the long messages) are measured against their controls too, and exits 1 on any problem.

usage: preview_skin.py --arden PATH --entries SKIN_ENTRIES.txt --lang-dir DIR
                       --out-dir DIR [--lang CODE ...] [--scale PERCENT] [--channel CODE]
       preview_skin.py --check --arden PATH --entries SKIN_ENTRIES.txt --lang-dir DIR
                       [--lang CODE ...] [--scales 100,200] [--channel CODE]
"""

import argparse
import configparser
import copy
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
THEME = "resources/themes/default/"


def read_entries(list_file):
    entries = {}
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                entry, _, path = line.partition("\t")
                entries[entry] = path
    return entries


def read_table(path):
    table = {}
    if not os.path.exists(path):
        return table
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(";") or line.count("=") != 1:
                continue
            key, value = line.split("=")
            table[key.strip()] = value.strip().replace("\\n", "\n")
    return table


class Skin:
    def __init__(self, entries, table, lang):
        self.entries = entries
        self.table = table
        self.lang = lang
        with open(entries[THEME + "common_config.json"], encoding="utf-8") as f:
            self.theme = json.load(f)

    def layout(self, rel):
        return ET.parse(self.entries[THEME + rel]).getroot()

    def element(self, rel):
        root = self.layout(rel)
        return copy.deepcopy(list(root)[0])

    def text(self, key):
        return self.table.get(key, "")

    def fmt(self, key, arg):
        t = self.text(key)
        for p in ("%ls", "%s"):
            if p in t:
                return t.replace(p, arg, 1)
        return t

    def section(self, name):
        s = self.theme.get(name, {})
        return s.get(self.lang, s.get("en"))


def find(root, name):
    for e in root.iter():
        if e.get("name") == name:
            return e
    return None


def set_text(root, name, text):
    e = find(root, name)
    if e is not None:
        e.attrib.pop("textid", None)
        e.set("text", text)
    return e


def size_text(n):
    if n < 1 << 20:
        return "%5.2fKB" % (n / 1024.0)
    if n < 1 << 30:
        return "%5.2fM" % (n / 1048576.0)
    return "%5.2fG" % (n / 1073741824.0)


GAME_PATH = "/home/player/Games/Ardenvale Game"


def main_window(skin, state):
    root = skin.layout("main/skin.xml")
    titles = skin.section("Titles") or {}
    set_text(root, "text_title_main", titles.get("title_main", ""))
    set_text(root, "text_title_sub", titles.get("title_sub", ""))
    set_text(root, "text_version", "1.4.2")
    links = find(root, "jump_links")
    items = list(skin.section("Forum") or [])
    faq = skin.theme.get("FAQ")
    if faq:
        items.append(faq)
    for item in items:
        ET.SubElement(links, "Button", {"width": "40", "height": "40", "valign": "center",
                                        "bkimage": item["NormalImage"],
                                        "hotimage": item["HotImage"]})
    assets = find(root, "tab_assets")
    predlc = find(root, "tab_predlc")
    game = find(root, "btn_game")
    total, done = 4_294_967_296, 1_941_325_414
    if state == "install":
        page = skin.element("main/tab_asset_setup.xml")
        set_text(page, "text_set_path", GAME_PATH)
        assets.append(page)
        game.set("textid", "STRING_GET_GAME")
    elif state == "download":
        page = skin.element("main/tab_asset_download.xml")
        pct = "%5.2f%%" % (done * 100.0 / total)
        set_text(page, "text_download_info", skin.fmt(
            "STRING_DOWNLOAD_ASSET", "%s (%s/%s)" % (pct, size_text(done), size_text(total))))
        set_text(page, "text_download_speed", skin.fmt("STRING_DOWNLOAD_SPEED", size_text(6_553_600)))
        set_text(page, "text_download_time", skin.fmt("STRING_DOWNLOAD_TIME", "00:06:12"))
        find(page, "progress").set("value", str(done * 100 // total))
        assets.append(page)
        game.set("enabled", "false")
    elif state == "check":
        page = skin.element("main/tab_asset_check.xml")
        set_text(page, "text_check_asset", "(2/5)")
        find(page, "progress").set("value", "40")
        assets.append(page)
        game.set("enabled", "false")
    elif state == "predownload":
        page = skin.element("main/tab_predlc_download.xml")
        set_text(page, "text_title", skin.text("STRING_PREDLC_DOWNLOAD") + "..")
        set_text(page, "text_info", "42%")
        find(page, "progress").set("value", "42")
        predlc.append(page)
    elif state == "predownload_offer":
        page = skin.element("main/tab_predlc_before.xml")
        set_text(page, "text_info", skin.text("STRING_PREDLC_BEFORE"))
        predlc.append(page)
    return root


def over_backdrop(root, backdrop):
    root.set("size", "1340,750")
    box = list(root)[0]
    box.attrib.pop("bkcolor", None)
    holder = ET.Element("Box", {"name": "preview_backdrop", "bkimage": backdrop})
    holder.append(ET.Element("Control", {"name": "preview_dim", "bkcolor": "transbkblack"}))
    box.insert(0, holder)
    return root


def msgbox(skin):
    root = skin.layout("msgbox/skin.xml")
    set_text(root, "content", skin.text("STRING_CLOSE_CONFIRM_FOR_DOWNLOAD"))
    return root


def msgbox_error(skin):
    root = skin.layout("msgbox/skin.xml")
    find(root, "title").set("textid", "STRING_ERROR_NOTICE")
    set_text(root, "content", skin.text("STRING_ERROR_NEED_DISKSPACE_R")
             .replace("{p1}", "/home").replace("{p2}", size_text(4_294_967_296)))
    find(root, "btn_yes").set("textid", "STRING_CONFIRM")
    return root


def optionsbox(skin):
    root = skin.layout("optionsbox/skin.xml")
    find(root, "content").set("textid", "STRING_SHUT_OPTION_NOTICE")
    vlist = find(root, "option_vlist")
    for i, key in enumerate(("STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT")):
        attrs = {"name": "option_%d" % i, "class": "btn_radio", "group": "shutdown_options",
                 "textid": key}
        if i == 0:
            attrs["selected"] = "true"
        ET.SubElement(vlist, "Option", attrs)
    return root


def setting(skin, first=0, only=False):
    """The settings window scrolled to section `first` (earlier pages are left out; with `only`,
    later ones too, so that every row sits inside the visible part of the list)."""
    root = skin.layout("setting/skin.xml")
    btns = find(root, "setting_btns")
    for i, key in enumerate(("STRING_TAB_NORMAL", "STRING_TAB_RESOURCE", "STRING_TAB_VERSION")):
        label = skin.element("setting/tab_label.xml")
        label.set("name", str(i))
        name = find(label, "tab_name")
        name.set("textid", key)
        if i == first:
            label.set("selected", "true")
            name.set("enabled", "false")
        btns.append(label)
    pages = find(root, "setting_pages")
    for i in range(first, first + 1 if only else 3):
        pages.append(skin.element("setting/tab_page%d.xml" % i))
    if first == 0:
        for name in ("option_trayicon", "option_on", "option_nolimit_speed",
                     "predlc_option_limit_speed"):
            find(root, name).set("selected", "true")
        find(root, "checkbox_start").set("selected", "true")
        find(root, "text_speed").set("text", "2048")
        find(root, "text_speed").set("enabled", "false")
        find(root, "predlc_text_speed").set("text", "1024")
    set_text(root, "text_game_path", GAME_PATH)
    set_text(root, "label_launcher_version", skin.fmt("STRING_VERSION_LABEL", "1.0.3"))
    set_text(root, "label_game_version", skin.fmt("STRING_VERSION_LABEL", "1.4.2"))
    return root


def setup(skin):
    root = skin.layout("setup/skin.xml")
    set_text(root, "text_set_path", GAME_PATH)
    set_text(root, "lable_need_space", skin.fmt("STRING_INSTALL_NEED_SPACE", size_text(4 << 30)))
    set_text(root, "lable_free_space", skin.fmt("STRING_INSTALL_FREE_SPACE", size_text(3_758_096_384)))
    find(root, "lable_free_space").set("normaltextcolor", "red")
    return root


def predlc(skin):
    root = skin.layout("predlc/skin.xml")
    set_text(root, "text_size_value", size_text(3_435_973_837))
    set_text(root, "text_space_value", size_text(129_922_760_704))
    if skin.lang == "ar":
        # As the window does for Arabic: each figure before its title, the rows on the right.
        for name in ("size_box", "space_box"):
            row = find(root, name)
            row.set("halign", "right")
            title, value = list(row)
            row.remove(value)
            row.insert(0, value)
    return root


def popup(skin):
    root = skin.layout("predlc/popup_skin.xml")
    set_text(root, "text_dlc_size", "(%s/%s)" % (size_text(1_443_109_011), size_text(3_435_973_837)))
    set_text(root, "text_dlc_time", "00:04:51")
    set_text(root, "text_dlc_speed", size_text(7_340_032) + "/S")
    return root


MAIN_STATES = ("start", "install", "download", "check", "predownload", "predownload_offer")
DIALOGS = (("msgbox", "msgbox", msgbox), ("msgbox_error", "msgbox", msgbox_error),
           ("optionsbox", "optionsbox", optionsbox), ("setting", "setting", setting),
           ("setting_files", "setting", lambda skin: setting(skin, 1)),
           ("setting_version", "setting", lambda skin: setting(skin, 2)),
           ("setup", "setup", setup), ("predlc", "predlc", predlc))
# For the check, each settings page on its own: rows scrolled out of sight are not cut.
CHECK_DIALOGS = tuple(d for d in DIALOGS if d[1] != "setting") + tuple(
    (f"setting_page{i}", "setting", lambda skin, i=i: setting(skin, i, only=True))
    for i in range(3))
# Paths are the one text the design lets end in an ellipsis when it is longer than its field.
ELLIPSIS_PATHS = ("text_game_path", "text_set_path")


def write(root, path):
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def pack(entries, extra, out):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        for entry, path in sorted({**entries, **extra}.items()):
            f.write(f"{entry}\t{path}\n")
        listing = f.name
    try:
        subprocess.run([sys.executable, os.path.join(HERE, "pack_skin.py"), out, "--list",
                        listing], check=True, stdout=subprocess.DEVNULL)
    finally:
        os.unlink(listing)


CHANNEL = "CN"


def render(arden, package, window, lang, out, scale):
    subprocess.run([arden, "skin", "render", package, window, "--lang", lang, "--out", out,
                    "--scale", str(scale), "--channel", CHANNEL], check=True,
                   stdout=subprocess.DEVNULL)


def build_package(arden, entries, skin, lang, tmp, backdrop=None, dialogs=DIALOGS):
    """Packs the skin with the filled-in preview layouts of one language; returns the package.

    Dialogs sit over `backdrop` (a picture of the main window); without one they sit over the
    main window's own background image."""
    extra = {}
    for state in MAIN_STATES:
        p = os.path.join(tmp, f"{lang}_main_{state}.xml")
        write(main_window(skin, state), p)
        extra[f"{THEME}main/preview_{state}.xml"] = p
    p = os.path.join(tmp, f"{lang}_popup.xml")
    write(popup(skin), p)
    extra[f"{THEME}predlc/preview_popup.xml"] = p
    package = os.path.join(tmp, f"{lang}.zip")
    image = "../main/img_bg.png"
    if backdrop:
        extra[f"{THEME}public/preview_backdrop.png"] = backdrop
        image = "../public/preview_backdrop.png"
    for name, folder, build in dialogs:
        p = os.path.join(tmp, f"{lang}_{name}.xml")
        write(over_backdrop(build(skin), image), p)
        extra[f"{THEME}{folder}/preview_{name}.xml"] = p
    pack(entries, extra, package)
    return package


def draw(args, entries, skin, lang, tmp):
    suffix = "" if args.scale == 100 else "@%d" % args.scale
    package = build_package(args.arden, entries, skin, lang, tmp)
    for state in MAIN_STATES:
        render(args.arden, package, f"main/preview_{state}.xml", lang,
               os.path.join(args.out_dir, f"main_{state}_{lang}{suffix}.png"), args.scale)
    render(args.arden, package, "predlc/preview_popup.xml", lang,
           os.path.join(args.out_dir, f"predlc_popup_{lang}{suffix}.png"), args.scale)
    # Dialogs over the dimmed main window, drawn at 100 % as their backdrop.
    backdrop = os.path.join(tmp, f"{lang}_backdrop.png")
    render(args.arden, package, "main/preview_start.xml", lang, backdrop, 100)
    package = build_package(args.arden, entries, skin, lang, tmp, backdrop)
    for name, folder, _ in DIALOGS:
        render(args.arden, package, f"{folder}/preview_{name}.xml", lang,
               os.path.join(args.out_dir, f"{name}_{lang}{suffix}.png"), 100)
    print(f"preview_skin: {lang} drawn")


def ellipsized_path(line):
    return any(f': "{name}" cut: ' in line for name in ELLIPSIS_PATHS)


def check(args, entries, skin, lang, tmp):
    """Problems the fit check finds in this language's filled-in layouts."""
    package = build_package(args.arden, entries, skin, lang, tmp, dialogs=CHECK_DIALOGS)
    run = subprocess.run([args.arden, "skin", "check", package, "--fit", "--scales", args.scales],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # The preview layouts hold this language's run-time texts literally, so only their lines in
    # this language count; the package's own layouts are the plain check's business.
    mark = f" [{lang} "
    problems = [line for line in run.stdout.splitlines()
                if "/preview_" in line and mark in line and not ellipsized_path(line)]
    if run.returncode not in (0, 1) or (run.returncode == 1 and not run.stdout.strip()):
        problems.append(f"arden skin check failed ({run.returncode}): {run.stdout.strip()}")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--arden", required=True)
    ap.add_argument("--entries", required=True, help="skin_entries.txt of the build")
    ap.add_argument("--lang-dir", required=True, help="folder of the language tables")
    ap.add_argument("--out-dir")
    ap.add_argument("--lang", action="append", default=[])
    ap.add_argument("--scale", type=int, default=100)
    ap.add_argument("--channel", default="CN", help="channel code the windows are drawn for")
    ap.add_argument("--check", action="store_true",
                    help="check that every filled-in text fits instead of drawing")
    ap.add_argument("--scales", default="100,200", help="scales for --check")
    args = ap.parse_args(argv)
    if not args.check and not args.out_dir:
        ap.error("--out-dir is needed unless --check is given")
    global CHANNEL
    CHANNEL = args.channel
    entries = read_entries(args.entries)
    langs = []
    for name in sorted(os.listdir(args.lang_dir)):
        if name.endswith(".ini"):
            entries["resources/lang/" + name] = os.path.join(args.lang_dir, name)
            langs.append(name[:-4])
    if args.out_dir:
        os.makedirs(args.out_dir, exist_ok=True)
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for lang in args.lang or (langs if args.check else ["en"]):
            skin = Skin(entries, read_table(os.path.join(args.lang_dir, lang + ".ini")), lang)
            if args.check:
                problems += check(args, entries, skin, lang, tmp)
            else:
                draw(args, entries, skin, lang, tmp)
    for line in problems:
        print(line)
    if args.check:
        print(f"preview_skin: {len(problems)} problem(s) in the filled-in windows")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
