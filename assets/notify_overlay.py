#!/usr/bin/env python3
# Ferrolink notification card: a small borderless window in the top-right
# corner that fades in, stays for a few seconds and fades out. A click asks
# the service to show its interface and closes the card.
import sys
import subprocess
import urllib.request


def cut(text, n):
    return text if len(text) <= n else text[:n] + "\u2026"


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        return
    title, message = args[0], args[1]
    try:
        seconds = float(args[2]) if len(args) > 2 else 5.0
    except ValueError:
        seconds = 5.0

    try:
        import tkinter as tk
    except Exception:
        try:
            subprocess.Popen(["notify-send", "-a", "青禾飞递", "-u", "critical", title, message],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        except Exception:
            pass
        return

    if sys.platform.startswith("win"):
        face = "Microsoft YaHei UI"
    elif sys.platform == "darwin":
        face = "PingFang SC"
    else:
        face = "Noto Sans CJK SC"

    root = tk.Tk()
    root.title("青禾飞递")
    root.overrideredirect(True)
    try:
        root.attributes("-topmost", True)
    except Exception:
        pass
    try:
        root.attributes("-alpha", 0.0)
    except Exception:
        pass

    width, height = 332, 92
    x = max(8, root.winfo_screenwidth() - width - 18)
    root.geometry("%dx%d+%d+%d" % (width, height, x, 52))

    outer = tk.Frame(root, bg="#ffffff", highlightthickness=1, highlightbackground="#e7e5e4")
    outer.pack(fill="both", expand=True)
    inner = tk.Frame(outer, bg="#ffffff", padx=12, pady=12)
    inner.pack(fill="both", expand=True)
    badge = tk.Label(inner, text="青", fg="#ffffff", bg="#c43a2b", font=(face, 13, "bold"),
                     width=2, height=1, padx=4, pady=6)
    badge.pack(side="left", padx=(0, 10))
    column = tk.Frame(inner, bg="#ffffff")
    column.pack(side="left", fill="both", expand=True)
    lines = [
        tk.Label(column, text=cut(title, 22), fg="#1c1917", bg="#ffffff",
                 font=(face, 13, "bold"), anchor="w"),
        tk.Label(column, text=cut(message, 28), fg="#78716c", bg="#ffffff",
                 font=(face, 11), anchor="w"),
        tk.Label(column, text="●  点击查看详情", fg="#2b7fff", bg="#ffffff",
                 font=(face, 11), anchor="w"),
    ]
    for i, label in enumerate(lines):
        label.pack(fill="x", anchor="w", pady=(4, 0) if i == 2 else 0)

    def set_alpha(step):
        try:
            root.attributes("-alpha", step / 10.0 * 0.98)
        except Exception:
            pass

    def on_click(_event=None):
        try:
            req = urllib.request.Request("http://127.0.0.1:8899/api/ui/show", data=b"",
                                         method="POST")
            urllib.request.urlopen(req, timeout=1).close()
        except Exception:
            pass
        root.destroy()

    for widget in [root, outer, inner, badge, column] + lines:
        widget.bind("<Button-1>", on_click)

    def fade_in(step=0):
        set_alpha(step)
        if step < 10:
            root.after(20, fade_in, step + 1)

    def fade_out(step=10):
        set_alpha(step)
        if step > 0:
            root.after(20, fade_out, step - 1)
        else:
            root.destroy()

    root.after(40, fade_in)
    root.after(int(seconds * 1000), fade_out)
    root.mainloop()


if __name__ == "__main__":
    try:
        main()
    except Exception:
        pass
