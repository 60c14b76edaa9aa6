"""What users install: the layout of dist/, the PE facts of every binary, and installers that
load the plug-in for each NSIS target."""
import os
import struct
import subprocess
import time
from pathlib import Path

import pytest

from support import winebed

LAYOUT = {
    "vaultkeep.exe": ("i386", "gui"),
    "x64/vaultkeep.exe": ("x86-64", "gui"),
    "Plugins/x86-ansi/vexsetup.dll": ("i386", "dll"),
    "Plugins/x86-unicode/vexsetup.dll": ("i386", "dll"),
    "Plugins/amd64-unicode/vexsetup.dll": ("x86-64", "dll"),
    "x64/vexsetup.dll": ("x86-64", "dll"),
}

# Everything a binary may import: DLLs that every Windows has.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "comctl32.dll", "ole32.dll", "oleaut32.dll", "wininet.dll", "msvcrt.dll", "ws2_32.dll",
    "version.dll", "crypt32.dll", "rpcrt4.dll",
}

MACHINES = {0x14C: "i386", 0x8664: "x86-64"}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_FILE_DLL = 0x2000


class PE:
    """Just enough of the PE format to read the header, the imports and the exports."""

    def __init__(self, path):
        self.data = Path(path).read_bytes()
        d = self.data
        assert d[:2] == b"MZ", f"{path}: no MZ header"
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        assert d[pe:pe + 4] == b"PE\0\0", f"{path}: no PE signature"
        machine, nsections, _, _, _, optsize, self.characteristics = struct.unpack_from("<HHIIIHH", d, pe + 4)
        self.machine = MACHINES.get(machine, hex(machine))
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        self.pe32plus = magic == 0x20B
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        dirs = opt + (112 if self.pe32plus else 96)
        self.directories = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(16)]
        sec = opt + optsize
        self.sections = []
        for i in range(nsections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", d, sec + 40 * i)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError(f"RVA {rva:#x} in no section")

    def cstring(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii")

    def imports(self):
        names = []
        for index, size in ((1, 20), (13, 32)):   # import table, delay-load import table
            rva, _ = self.directories[index]
            if not rva:
                continue
            o = self.offset(rva)
            while True:
                entry = self.data[o:o + size]
                if entry == b"\0" * size:
                    break
                name_rva = struct.unpack_from("<I", entry, 12 if size == 20 else 4)[0]
                names.append(self.cstring(name_rva))
                o += size
        return names

    def exports(self):
        rva, _ = self.directories[0]
        if not rva:
            return []
        o = self.offset(rva)
        count = struct.unpack_from("<I", self.data, o + 24)[0]
        names_rva = struct.unpack_from("<I", self.data, o + 32)[0]
        return [self.cstring(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0])
                for i in range(count)]


def def_exports():
    lines = (winebed.SOURCE / "plugin" / "vexsetup.def").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "EXPORTS")
    return sorted(line.split()[0] for line in lines[start + 1:] if line.strip() and not line.strip().startswith(";"))


def test_layout_is_exactly_the_deliverables():
    found = sorted(str(p.relative_to(winebed.DIST)) for p in winebed.DIST.rglob("*") if p.is_file())
    assert found == sorted(LAYOUT)


@pytest.mark.parametrize("rel", sorted(LAYOUT))
def test_binary_machine_subsystem_and_imports(rel):
    machine, kind = LAYOUT[rel]
    pe = PE(winebed.DIST / rel)
    assert pe.machine == machine
    assert pe.pe32plus == (machine == "x86-64")
    if kind == "gui":
        assert pe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI
        assert not pe.characteristics & IMAGE_FILE_DLL
    else:
        assert pe.characteristics & IMAGE_FILE_DLL
    foreign = [name for name in pe.imports() if name.lower() not in SYSTEM_DLLS]
    assert not foreign, f"{rel} imports non-system DLLs: {foreign}"


@pytest.mark.parametrize("rel", sorted(LAYOUT))
def test_no_test_setting_ships(rel):
    # The suites' fault seams live in a build of their own: no shipped binary reads a setting
    # that only tests set.
    data = (winebed.DIST / rel).read_bytes()
    for name in (b"TESSEL_TEST", b"FAULT_FLIP", b"FAULT_SLOW", "FAULT_".encode("utf-16-le")):
        assert name not in data, f"{rel} holds {name!r}"


@pytest.mark.parametrize("rel", [r for r in sorted(LAYOUT) if LAYOUT[r][1] == "gui"])
def test_backup_program_loads_wininet_only_to_upload(rel):
    # WinInet and what it brings cost a run about 1 MiB; a run without /FTP never needs it.
    assert "wininet.dll" not in [name.lower() for name in PE(winebed.DIST / rel).imports()]

@pytest.mark.parametrize("rel", [r for r in sorted(LAYOUT) if LAYOUT[r][1] == "dll"])
def test_plugin_exports_are_the_export_file_undecorated(rel):
    assert sorted(PE(winebed.DIST / rel).exports()) == def_exports()


@pytest.mark.parametrize("target", ["x86-ansi", "x86-unicode", "amd64-unicode"])
def test_makensis_builds_an_installer_for_every_target(target, tmp_path):
    out = tmp_path / f"smoke-{target}.exe"
    result = winebed.makensis(Path(__file__).with_name("smoke.nsi"), f"TARGET={target}",
                              f"PLUGINS={winebed.DIST / 'Plugins'}", f"OUT={out}")
    assert result.returncode == 0, result.stdout + result.stderr
    assert out.exists()
    assert out.stat().st_size > 0


@pytest.mark.parametrize("target", ["x86-ansi", "x86-unicode", "amd64-unicode"])
def test_every_target_installer_runs_under_wine(target):
    """The shipped plug-ins in real installers: the x86 ones run as 32-bit programs run here
    (Wine's WoW64 mode, or the emulated 32-bit Wine)."""
    if target.startswith("x86") and os.environ.get("TESSEL_NO_X86_CODE") == "1":
        pytest.skip("this machine cannot run 32-bit code (scripts/x86-check)")
    work = winebed.scratch_dir(f"dist-smoke-{target}")
    out = work / "smoke.exe"
    result = winebed.makensis(Path(__file__).with_name("smoke.nsi"), f"TARGET={target}",
                              f"PLUGINS={winebed.DIST / 'Plugins'}", f"OUT={out}")
    assert result.returncode == 0, result.stdout + result.stderr
    env = winebed.wine_env(x86=target.startswith("x86"))
    run = winebed.run(env, out, "/S", timeout=300)
    assert run.returncode == 0, run.stderr
    data = (work / "result.txt").read_bytes()
    text = data.decode("utf-16-le", "replace") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
    assert "strReplace=Hello Hello" in text, text
    assert "shutdownOI=" in text


@pytest.mark.parametrize("target", ["x86-ansi", "x86-unicode", "amd64-unicode"])
def test_every_target_installer_shows_its_page(target):
    """An installer of every target draws its first page: the screen of its own display comes to
    hold the page's text, fields and buttons, where a page left undrawn leaves it one colour."""
    x86 = target.startswith("x86")
    if x86 and os.environ.get("TESSEL_NO_X86_CODE") == "1":
        pytest.skip("this machine cannot run 32-bit code (scripts/x86-check)")
    if x86 and not winebed.X86_PAINTS:
        pytest.skip("32-bit programs draw nothing here: WoW64 without Debian's 32-bit loader (scripts/x86-wow64)")
    work = winebed.scratch_dir(f"dist-page-{target}")
    out = work / "page.exe"
    result = winebed.makensis(Path(__file__).with_name("smoke.nsi"), f"TARGET={target}",
                              f"PLUGINS={winebed.DIST / 'Plugins'}", f"OUT={out}", "PAGES")
    assert result.returncode == 0, result.stdout + result.stderr
    env = winebed.wine_env(f"dist-page-{target}", fresh=True, x86=x86)
    installer = winebed.start(env, out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        colours, deadline = winebed.screen_colours(env), time.monotonic() + 120
        while colours < 8 and installer.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            colours = winebed.screen_colours(env)
        ended = installer.poll() is not None
        assert colours >= 8, (f"the {target} installer's page was not drawn: {colours} colour(s) on its "
                              f"screen{' when the installer ended' if ended else ''}")
        assert not ended, "the installer ended while its page waited for the user"
    finally:
        installer.kill()
        installer.wait()
        winebed.kill_server(env)
