"""Expected traces of action programs, from the rules of the motion and game
actions in Python's math with single-precision storage (struct 'f').

  python3 action_model.py motion X Y < program
    Each program line is an action name and its arguments; the instance starts
    at (X, Y) at rest, in a 640 x 480 room without a sprite. After each action
    the trace has x, y, hspeed, vspeed, speed, direction, gravity direction,
    gravity and friction, one per line, as the runtime writes reals.

  python3 action_model.py game FRAMES
    The trace of the collecting game of the action tests, played FRAMES steps.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from motion_reference import direction_and_speed, f32, horizontal_vertical, wrap  # noqa: E402

ROOM_W, ROOM_H = 640, 480
# Keypad cells: 0-2 the bottom row, 3-5 the middle, 6-8 the top.
CELL_DIRECTIONS = [225, 270, 315, 180, 0, 0, 135, 90, 45]


def text(v):
    """A real as the runtime writes it: whole numbers without a point, else
    the shortest text that reads back as the same double."""
    if v == math.trunc(v):
        return str(int(v))
    return repr(float(v))


class Instance:
    def __init__(self, x, y):
        self.x, self.y = f32(x), f32(y)
        self.start = (self.x, self.y)
        self.speed = self.direction = self.hspeed = self.vspeed = 0.0
        self.friction = self.gravity = 0.0
        self.gravity_direction = 270.0

    # The setters change nothing when given the value already held.
    def set_direction(self, d):
        self.direction = wrap(d)
        self.hspeed, self.vspeed = horizontal_vertical(self.speed, self.direction)

    def set_speed(self, s):
        if s == self.speed:
            return
        self.speed = f32(s)
        self.hspeed, self.vspeed = horizontal_vertical(self.speed, self.direction)

    def set_hspeed(self, h):
        if h == self.hspeed:
            return
        self.hspeed = f32(h)
        self.direction, self.speed = direction_and_speed(self.hspeed, self.vspeed)

    def set_vspeed(self, v):
        if v == self.vspeed:
            return
        self.vspeed = f32(v)
        self.direction, self.speed = direction_and_speed(self.hspeed, self.vspeed)

    def add_motion(self, d, amount):
        r = d * math.pi / 180
        self.hspeed = f32(self.hspeed + amount * math.cos(r))
        self.vspeed = f32(self.vspeed - amount * math.sin(r))
        self.direction, self.speed = direction_and_speed(self.hspeed, self.vspeed)

    def trace(self):
        return [text(v) for v in (self.x, self.y, self.hspeed, self.vspeed, self.speed, self.direction,
                                  self.gravity_direction, self.gravity, self.friction)]


class Motion:
    def __init__(self, x, y):
        self.i = Instance(x, y)
        self.relative = False

    def rel(self, current, argument):
        """The relative rule: double sum rounded to single."""
        return f32(current + argument) if self.relative else f32(argument)

    def run(self, name, a):
        i = self.i
        if name == "action_set_relative":
            self.relative = a[0] > 0.5
        elif name == "action_jump_to_position":
            i.x, i.y = self.rel(i.x, a[0]), self.rel(i.y, a[1])
        elif name == "action_jump_to_start":
            i.x, i.y = i.start
        elif name == "action_set_motion":
            if self.relative:
                i.add_motion(f32(a[0]), f32(a[1]))
            else:
                i.set_direction(f32(a[0]))
                i.set_speed(f32(a[1]))
        elif name == "action_set_horizontal_speed":
            i.set_hspeed(self.rel(i.hspeed, a[0]))
        elif name == "action_set_vertical_speed":
            i.set_vspeed(self.rel(i.vspeed, a[0]))
        elif name == "action_set_gravity":
            i.gravity_direction = self.rel(i.gravity_direction, a[0])
            i.gravity = self.rel(i.gravity, a[1])
        elif name == "action_set_friction":
            i.friction = self.rel(i.friction, a[0])
        elif name == "action_reverse_horizontal":
            i.set_hspeed(-i.hspeed)
        elif name == "action_reverse_vertical":
            i.set_vspeed(-i.vspeed)
        elif name == "action_move_towards_point":
            tx, ty = self.rel(i.x, a[0]), self.rel(i.y, a[1])
            i.set_hspeed(f32(tx - i.x))
            i.set_vspeed(f32(ty - i.y))
            i.set_speed(f32(a[2]))
        elif name == "action_move_fixed_directions":
            # Programs mark exactly one cell, so the draw is known.
            pattern = a[0]
            if len(pattern) != 9 or "1" not in pattern:
                return
            i.set_speed(self.rel(i.speed, a[1]))
            cell = pattern.index("1")
            i.set_direction(CELL_DIRECTIONS[cell])
            if cell == 4:
                i.set_speed(0.0)
        elif name == "action_wrap":
            mode = int(a[0])
            if mode in (0, 2):
                if i.hspeed < 0 and i.x < 0:
                    i.x = f32(i.x + ROOM_W)
                if i.hspeed > 0 and i.x >= ROOM_W:
                    i.x = f32(i.x - ROOM_W)
            if mode in (1, 2):
                if i.vspeed < 0 and i.y < 0:
                    i.y = f32(i.y + ROOM_H)
                if i.vspeed > 0 and i.y >= ROOM_H:
                    i.y = f32(i.y - ROOM_H)
        else:
            raise SystemExit("no model for " + name)


def motion(x, y):
    m = Motion(float(x), float(y))
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        name = words[0]
        values = [w.strip('"') if w.startswith('"') else float(w) for w in words[1:]]
        m.run(name, values)
        print("\n".join(m.i.trace()))


def game(frames):
    """The collecting game: the player steps 8 right each step and, at x 40 or
    more, drops a coin and jumps back to its start; a coin is collected (score
    +10, lives -1) in its alarm the next step and destroys itself; the third
    loss of a life moves on to the finishing room, which ends the game."""
    out = []
    score, lives = 0, 3
    out += ["start", text(score), text(lives)]
    x, start_x = 0.0, 0.0
    coin = None  # the alarm of a coin that waits to be collected
    for _ in range(frames):
        room_change = False
        if coin is not None:
            out.append("collect")
            score += 10
            old = lives
            lives -= 1
            if old > 0 and lives <= 0:
                out.append("no more lives")
                room_change = True
            out += [text(score), text(lives)]
            # While a room change is pending, the events of instances that are
            # not persistent do not run: the coin is destroyed without its event.
            if not room_change:
                out.append("gone")
            coin = None
        if room_change:
            # The step stops after the phase in which the room change was asked for.
            out += ["finish", text(score), text(lives)]
            break
        x = f32(x + 8)
        out.append(text(x))
        if x >= 40:
            out += ["coin", text(x)]
            coin = 1
            x = start_x
    print("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "motion":
        motion(sys.argv[2], sys.argv[3])
    else:
        game(int(sys.argv[2]))
