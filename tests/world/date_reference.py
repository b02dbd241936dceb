"""The calendar reference for the date built-ins, from Python's datetime,
zoneinfo, calendar and time modules.

  date_reference.py cases ZONE SEED   (run with TZ=ZONE)
  date_reference.py edges             the edge cases, in UTC
  date_reference.py text ZONE         date texts in the environment's locale

prints one case a line, `name|arg,arg,...|want`: want is a number, or `s:`
and a text; a line `@local` or `@utc` selects the zone for the cases after it.
Gaps and folds of daylight saving are answered by time.mktime with the daylight
flag -1, the C library's own answer."""
import calendar
import datetime
import math
import random
import sys
import time
import zoneinfo

E = 25569.0
UTC = datetime.timezone.utc


def value_of(seconds):
    return (seconds + 0.5) / 86400.0 + E


def fmt(x):
    return repr(float(x))


def case(name, args, want):
    print(f"{name}|{','.join(fmt(a) for a in args)}|{fmt(want)}")


def ambiguous(naive, zone):
    """Whether a wall time is skipped or repeated in the zone."""
    a = naive.replace(tzinfo=zone, fold=0)
    b = naive.replace(tzinfo=zone, fold=1)
    if a.utcoffset() != b.utcoffset():
        return True
    back = a.astimezone(UTC).astimezone(zone).replace(tzinfo=None)
    return back != naive


def seconds_of(naive, zone):
    return int((naive.replace(tzinfo=zone) - datetime.datetime(1970, 1, 1, tzinfo=UTC)).total_seconds())


def random_fields(rng, low, high):
    y = rng.randint(low, high)
    mo = rng.randint(1, 12)
    d = rng.randint(1, calendar.monthrange(y, mo)[1])
    return y, mo, d, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)


LOW = seconds_of(datetime.datetime(1800, 1, 2), UTC)
HIGH = seconds_of(datetime.datetime(2199, 12, 30), UTC)


def selector_cases(rng, zone):
    # Building from fields.
    made = 0
    while made < 50:
        y, mo, d, h, mi, s = random_fields(rng, 1900, 2200)
        naive = datetime.datetime(y, mo, d, h, mi, s)
        if ambiguous(naive, zone):
            continue
        case("game_control_date_make", [y, mo, d, h, mi, s], value_of(seconds_of(naive, zone)))
        made += 1
    made = 0
    while made < 30:
        y, mo, d, *_ = random_fields(rng, 1800, 2200)
        naive = datetime.datetime(y, mo, d)
        if ambiguous(naive, zone):
            continue
        case("game_control_date_make_day", [y, mo, d], value_of(seconds_of(naive, zone)))
        made += 1

    # Fields of dates.
    for _ in range(70):
        s = rng.randint(LOW, HIGH)
        v = value_of(s)
        t = datetime.datetime.fromtimestamp(s, zone)
        yday0 = t.timetuple().tm_yday - 1
        leap = calendar.isleap(t.year)
        fields = [
            ("year_of", t.year), ("month_of", t.month), ("week_of", yday0 // 7), ("day_of", t.day),
            ("hour_of", t.hour), ("minute_of", t.minute), ("second_of", t.second),
            ("weekday_of", (t.weekday() + 1) % 7),
            ("day_number_in_year", yday0 + 1),
            ("hour_number_in_year", yday0 * 24 + t.hour),
            ("minute_number_in_year", (yday0 * 24 + t.hour) * 60 + t.minute),
            ("second_number_in_year", ((yday0 * 24 + t.hour) * 60 + t.minute) * 60 + t.second),
            ("month_length", calendar.monthrange(t.year, t.month)[1]),
            ("year_length", 366 if leap else 365),
            ("is_leap_year", 1 if leap else 0),
        ]
        for name, want in fields:
            case("game_control_date_" + name, [v], want)


def shared_cases(rng):
    # Increments work in UTC whatever the selector.
    units = {"weeks": 7 * 86400, "days": 86400, "hours": 3600, "minutes": 60, "seconds": 1}
    limits = {"years": 60, "months": 40, "weeks": 800, "days": 5000, "hours": 100000, "minutes": 10**6,
              "seconds": 10**8}
    for _ in range(60):
        s = rng.randint(LOW, HIGH)
        name = rng.choice(list(limits))
        n = rng.randint(-limits[name], limits[name])
        if name in ("years", "months"):
            t = time.gmtime(s)
            total = t.tm_year * 12 + t.tm_mon - 1 + (n * 12 if name == "years" else n)
            y, m0 = divmod(total, 12)
            want = calendar.timegm((y, m0 + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec))
        else:
            want = s + n * units[name]
        case("game_control_date_add_" + name, [value_of(s), n], value_of(want))

    # Spans and orders are value arithmetic.
    spans = {"years": 1 / 365.2425, "months": 1 / 30.436875, "weeks": 1 / 7, "days": 1, "hours": 24,
             "minutes": 1440, "seconds": 86400}
    for _ in range(30):
        a = rng.uniform(-30000, 110000)
        b = a if rng.random() < 0.1 else rng.uniform(-30000, 110000)
        name = rng.choice(list(spans))
        case("game_control_date_" + name + "_between", [a, b], abs(a - b) * spans[name])
        sign = lambda x, y: 0 if x == y else (1 if x > y else -1)
        case("game_control_date_order", [a, b], sign(a, b))
        case("game_control_date_order_days", [a, b], sign(math.trunc(a), math.trunc(b)))
        case("game_control_date_order_times", [a, b], sign(math.modf(a)[0], math.modf(b)[0]))
        case("game_control_date_day_part", [a], math.trunc(a))
        case("game_control_date_time_part", [a], math.modf(a)[0])

    # Validity of random fields, some out of range.
    for _ in range(40):
        y, mo, d = rng.randint(1960, 2030), rng.randint(0, 13), rng.randint(0, 32)
        h, mi, s = rng.randint(-1, 24), rng.randint(-1, 60), rng.randint(-1, 60)
        try:
            datetime.date(y, mo, d)
            day = y >= 1970
        except ValueError:
            day = False
        clock = 0 <= h <= 23 and 0 <= mi <= 59 and 0 <= s <= 59
        case("game_control_date_is_valid", [y, mo, d, h, mi, s], int(day and clock))
        case("game_control_date_is_valid_day", [y, mo, d], int(day))
        case("game_control_date_is_valid_time", [h, mi, s], int(clock))


def transitions(zone, years):
    """(utc instant, offset before, offset after) of each change of offset in the years."""
    found = []
    for year in years:
        start = datetime.datetime(year, 1, 1, tzinfo=UTC)
        previous = start.astimezone(zone).utcoffset()
        for hours in range(0, 366 * 24, 6):
            at = start + datetime.timedelta(hours=hours)
            offset = at.astimezone(zone).utcoffset()
            if offset != previous:
                low, high = at - datetime.timedelta(hours=6), at
                while high - low > datetime.timedelta(minutes=1):
                    mid = low + (high - low) / 2
                    if mid.astimezone(zone).utcoffset() == previous:
                        low = mid
                    else:
                        high = mid
                found.append((high, previous, offset))
                previous = offset
    return found


def mktime_case(name, fields, zone):
    """A skipped or repeated wall time: the library may take it with the offset
    before or after the change (its choice follows its previous calls), so both
    readings are answers; time.mktime's own answer must be one of them."""
    y, mo, d, h, mi, s = fields
    naive = datetime.datetime(y, mo, d, h, mi, s)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=UTC)
    readings = sorted({int((naive.replace(tzinfo=zone, fold=f) - epoch).total_seconds()) for f in (0, 1)})
    mktime = int(time.mktime((y, mo, d, h, mi, s, 0, 0, -1)))
    if mktime not in readings:
        sys.exit(f"time.mktime{fields} gave {mktime}, not one of {readings}")
    args = [y, mo, d] if name.endswith("make_day") else [y, mo, d, h, mi, s]
    print(f"{name}|{','.join(fmt(a) for a in args)}|{';'.join(fmt(value_of(r)) for r in readings)}")


def gap_and_fold_cases(zone):
    """Wall times in the middle of each skipped or repeated stretch, built with the C library's rule."""
    for instant, before, after in transitions(zone, [1995, 2011, 2012, 2024, 2031]):
        wall = instant.replace(tzinfo=None) + min(before, after) + abs(after - before) / 2
        fields = (wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second)
        mktime_case("game_control_date_make", fields, zone)
        if wall.hour < 1 and after > before:  # a skipped midnight
            mktime_case("game_control_date_make_day", fields, zone)
    mktime_case("game_control_date_make_day", (2011, 12, 30, 0, 0, 0), zone)
    mktime_case("game_control_date_make", (2011, 12, 30, 12, 0, 0), zone)


def edge_cases():
    g = lambda *fields: value_of(calendar.timegm(fields + (0,) * (6 - len(fields))))
    print("@utc")
    case("game_control_date_use_timezone", [5], 0)
    case("game_control_date_timezone_in_use", [], 1)
    case("game_control_date_make", [1970, 1, 1, 0, 0, 0], E + 0.5 / 86400)
    case("game_control_date_make", [2000, 1, 1, 12, 0, 0], g(2000, 1, 1, 12))
    case("game_control_date_hour_of", [g(2000, 1, 1, 12)], 12)
    case("game_control_date_add_months", [g(2023, 1, 31), 1], g(2023, 3, 3))
    case("game_control_date_add_months", [g(2024, 1, 31), 1], g(2024, 3, 2))
    case("game_control_date_add_years", [g(2024, 2, 29), 1], g(2025, 3, 1))
    case("game_control_date_is_valid_day", [1969, 12, 31], 0)
    case("game_control_date_is_valid_day", [2000, 2, 29], 1)
    case("game_control_date_is_valid_day", [1900, 2, 29], 0)
    case("game_control_date_is_valid_time", [24, 0, 0], 0)
    case("game_control_date_is_valid_time", [-1, 0, 0], 0)
    case("game_control_date_day_number_in_year", [g(2024, 1, 1)], 1)
    case("game_control_date_hour_number_in_year", [g(2024, 1, 1, 5, 30)], 5)
    case("game_control_date_days_between", [40000.25, 39000.5], 999.75)
    case("game_control_date_days_between", [39000.5, 40000.25], 999.75)
    case("game_control_date_order_days", [40000.9, 40000.1], 0)
    case("game_control_date_order_times", [40000.9, 40000.1], 1)
    # 1969-12-31 23:59:59 UTC is second -1, a valid answer of the library.
    case("game_control_date_make", [1969, 12, 31, 23, 59, 59], value_of(-1))
    for name, want in [("year_of", 1969), ("month_of", 12), ("day_of", 31), ("minute_of", 59), ("second_of", 59)]:
        case("game_control_date_" + name, [value_of(-1)], want)
    case("game_control_date_make_day", [1800, 1, 1], g(1800, 1, 1))
    case("game_control_date_year_of", [g(1800, 1, 1)], 1800)
    case("game_control_date_make", [1800, 1, 1, 0, 0, 0], g(1900, 1, 1))
    # Time only: 31 December 1899, day 1 of the scale.
    case("game_control_date_make_time", [5, 30, 0], g(1899, 12, 31, 5, 30))
    case("game_control_date_day_part", [g(1899, 12, 31, 5, 30)], 1)
    case("game_control_date_falls_today", [value_of(int(time.time()))], 1)
    case("game_control_date_falls_today", [value_of(int(time.time()) - 2 * 86400)], 0)
    # Dates that cannot be broken down give each member's failure answer.
    for bad in (1e300, -1e300, 1.1e11):
        for name in ("year_of", "month_of", "week_of", "day_of", "hour_of", "minute_of", "second_of", "weekday_of"):
            case("game_control_date_" + name, [bad], -1)
        for name in ("day", "hour", "minute", "second"):
            case(f"game_control_date_{name}_number_in_year", [bad], 0)
        for name, want in [("month_length", 0), ("year_length", 365), ("is_leap_year", 0), ("falls_today", 0)]:
            case("game_control_date_" + name, [bad], want)
        case("game_control_date_add_days", [bad, 1], -1)
        for name in ("text", "day_text", "time_text"):
            print(f"game_control_date_{name}|{fmt(bad)}|s:Invalid date")
    case("game_control_date_use_timezone", [0], 0)
    case("game_control_date_timezone_in_use", [], 0)


def text_cases(zone):
    """The three texts of random dates under the locale the environment names (C when it is not installed)."""
    import locale
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        locale.setlocale(locale.LC_ALL, "C")
    rng = random.Random(zone)
    for selector, breakdown in (("@local", time.localtime), ("@utc", time.gmtime)):
        print(selector)
        for s in [0, -1, 951782400] + [rng.randint(LOW, HIGH) for _ in range(6)]:
            fields = breakdown(s)
            for name, form in (("text", "%c"), ("day_text", "%x"), ("time_text", "%X")):
                print(f"game_control_date_{name}|{fmt(value_of(s))}|s:{time.strftime(form, fields)}")


def main():
    if sys.argv[1:2] == ["edges"]:
        return edge_cases()
    if len(sys.argv) == 3 and sys.argv[1] == "text":
        return text_cases(sys.argv[2])
    if len(sys.argv) != 4 or sys.argv[1] != "cases":
        sys.exit(__doc__)
    name, seed = sys.argv[2], int(sys.argv[3])
    rng = random.Random(f"{seed}:{name}")
    print("@local")
    selector_cases(rng, zoneinfo.ZoneInfo(name))
    gap_and_fold_cases(zoneinfo.ZoneInfo(name))
    shared_cases(rng)
    print("@utc")
    selector_cases(rng, UTC)
    shared_cases(rng)


if __name__ == "__main__":
    main()
