"""The brand kit: everything that makes a brand of the launcher and ships it, apart from the
launcher itself (the repository's root) and the package source (packaging/).

A module each for the address rule (address), names and code pages (text), local files
(files), reading images (images), the icon choice (icons), the web app manifest (manifest),
the whole brand (brand), the table of settings (settings), the constants the kit and CMake
share (names), the CMake boundary (cmake), the bounded https client (fetch), the page
(page), the site import (site), the Windows Installer package (package), signing (sign),
replacing a folder's entries all at once or not at all, with its locks and its recovery
(replace), what of the output folder the kit owns (release), the PKCS#11 token a key is on
(hsm), Ctrl-C, SIGTERM, SIGHUP and Ctrl-Z (signals), every process of a run ended with it
(processes), make-launcher's options (options), the inputs' time (epoch) and the one
command from an address to the installers (make); and one module per
external tool below tools/, the only place that tool's command line is written, all run
through its one runner. The scripts and the build are thin entries into it."""
