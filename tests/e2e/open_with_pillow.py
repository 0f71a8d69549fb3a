# Opens each file named on the command line with Pillow, as an application that reads images
# would, and prints one line per file: "<format> <width> <height> <mode>"; an EPS file is also
# drawn (Pillow runs Ghostscript) and " drawn <width> <height>" follows. A file Pillow cannot
# open ends the run with Pillow's complaint and exit status 1.
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit("Pillow is not installed for " + sys.executable + " (Debian package python3-pil)")

for path in sys.argv[1:]:
    with Image.open(path) as image:
        line = f"{image.format} {image.width} {image.height} {image.mode}"
        if image.format == "EPS":
            image.load()
            line += f" drawn {image.width} {image.height}"
        print(line)
