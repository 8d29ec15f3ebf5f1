"""Runs the Python examples of the README's "From Python" section as written, with Debian's
interpreter, the built module and the simulated camera on an instant clock.

Usage: run_readme_python.py README MODULE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

readme, module_dir = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
start = text.index("\n## From Python\n")
end = text.find("\n## ", start + 1)
examples = re.findall(r"```python\n(.*?)```", text[start:end if end > 0 else None], re.S)
if not examples:
    sys.exit("no Python example in the README's From Python section")
env = {k: v for k, v in os.environ.items() if not k.startswith("ATMCD_SIM_")}
env.update(PYTHONPATH=module_dir, ATMCD_SIM_TIME_SCALE="0")
with tempfile.TemporaryDirectory() as work:
    for number, example in enumerate(examples, 1):
        result = subprocess.run([sys.executable, "-c", example], cwd=work, env=env,
                                capture_output=True, text=True, timeout=240)
        print(f"== example {number}\n{result.stdout}{result.stderr}")
        if result.returncode != 0 or not result.stdout:
            sys.exit(f"README Python example {number} failed (exit {result.returncode})")
print(f"{len(examples)} README Python examples ran")
