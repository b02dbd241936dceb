"""A played game of N distinct shader pairs of the shape games write, each
drawn once a frame: processor time (children included, so the shader compiler
program's translations and driver trials count) of a cold start, with empty
shader caches, and of a warm start, with the caches the cold start filled.
Usage: played_start.py BUILD_DIR REPS PAIRS...; prints PAIRS DRIVER_CACHE COLD_MS
WARM_MS RATIO (means of REPS), with the GL driver's own shader cache emptied
before each start and kept from the cold start to the warm one."""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

# The pair of tests/support/shader_pair_texts.h, which the compile benchmark and
# the played games use too.
HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "../../tests/support/shader_pair_texts.h")) as header:
    TEXTS = dict(re.findall(r'inline const char\* (\w+) = R"\((.*?)\)";', header.read(), re.S))
# Pairs differ in a constant, so in their translations and in the driver's work.
VERTEX = TEXTS["kGameVertexWithMatrices"].replace("USE_VTINT", "SCALE")
PIXEL = TEXTS["kGamePixelWithConstants"].replace("weights[1].rgb", "weights[1].rgb * SCALE")


def call(name, args):
    code = "".join("    push.d %s\n    conv.d.v\n" % a for a in reversed(args))
    return code + "    call.i %s(%d)\n    popz.v\n" % (name, len(args))


def game(pairs):
    text = ('general\n    version 15\n    name "shader start"\n    window 64 64\n    room_order 0\n'
            '    first_instance_id 100001\nend\n')
    for i in range(pairs):
        scale = "%.4f" % (1 + i / 1000)
        text += "shader sh_%d\n    vertex\n%s    end_vertex\n    pixel\n%s    end_pixel\nend\n" % (
            i, VERTEX.replace("SCALE", scale), PIXEL.replace("SCALE", scale))
    text += "code maker_draw\n"
    for i in range(pairs):
        text += call("shader_select", [i]) + call("draw_rectangle", [i % 60, 0, i % 60 + 4, 4, 0])
    text += call("shader_select", [-1]) + "    exit.i\nend\n"
    text += "object maker\n    event 8 0 maker_draw\nend\n"
    text += "room r0\n    size 64 64\n    flags 0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n"
    return text


def cpu_ms(command, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0 or "Shader " in run.stderr:
        sys.exit("the game did not play cleanly: %d %s" % (run.returncode, run.stderr[:2000]))
    return 1000 * (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)


def main():
    build, reps, counts = sys.argv[1], int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
    print("pairs driver_cache cold_cpu_ms warm_cpu_ms ratio")
    for pairs in counts:
        work = tempfile.mkdtemp(prefix="playform-shader-start-")
        try:
            with open(work + "/game.txt", "w") as f:
                f.write(game(pairs))
            subprocess.run([build + "/tools/playform-build", work + "/game.txt", "-o", work + "/game.form"], check=True,
                           stdout=subprocess.DEVNULL)
            command = [build + "/app/playform", "-frames", "3", "-datafile", work + "/game.form"]
            env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                       XDG_CACHE_HOME=work + "/cache", MESA_SHADER_CACHE_DIR=work + "/mesa",
                       XDG_DATA_HOME=work + "/data")
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            # "empty": the GL driver's own shader cache is emptied before every
            # start, so cold and warm differ in playform's caches only; "kept":
            # it is kept from the cold start to the warm one, as on a player's machine.
            for driver_cache in ("empty", "kept"):
                cold, warm = [], []
                for _ in range(reps):
                    for cache in ("cache", "mesa"):
                        shutil.rmtree(work + "/" + cache, ignore_errors=True)
                    cold.append(cpu_ms(command, env))
                    if driver_cache == "empty":
                        shutil.rmtree(work + "/mesa", ignore_errors=True)
                    warm.append(cpu_ms(command, env))
                c, w = sum(cold) / reps, sum(warm) / reps
                print("%d %s %.0f %.0f %.2f" % (pairs, driver_cache, c, w, c / w))
        finally:
            shutil.rmtree(work, ignore_errors=True)


main()
