#!/usr/bin/python3
"""Writes reference_cases.inc: validator cases checked against python-stdnum.

For every content type that python-stdnum (Debian package python3-stdnum)
also knows, it builds numbers that both accept from random bodies (fixed
seed) with stdnum's own check-digit functions, random one-character
mutations of them, and numbers of each class where the two are known to
disagree, and records stdnum's verdict. Where this project's
validator deliberately decides otherwise, the row names the reason and the
expected verdict; every disagreement must have such a reason.

Run:  /usr/bin/python3 make_reference_cases.py > reference_cases.inc
"""

import datetime
import string

from reference_cases_common import UPPER, RefType, digits, ends, letters, rand_date, rng, strip, write_cases
from stdnum import luhn
from stdnum.at import vnr
from stdnum.bg import egn
from stdnum.br import cpf
from stdnum.ca import sin
from stdnum.ch import ssn as chssn
from stdnum.cl import rut
from stdnum.cz import rc
from stdnum.dk import cpr
from stdnum.ec import ci
from stdnum.ee import ik
from stdnum.es import dni, nie
from stdnum.fi import hetu
from stdnum.fr import nir
from stdnum.gr import amka
from stdnum.hr import oib
from stdnum.ie import pps
from stdnum.is_ import kennitala
from stdnum.it import codicefiscale
from stdnum.lt import asmens
from stdnum.lv import pvn
from stdnum.mx import curp
from stdnum.nl import bsn
from stdnum.no import fodselsnummer
from stdnum.pe import cui
from stdnum.pl import pesel
from stdnum.pt import cc
from stdnum.ro import cnp
from stdnum.se import personnummer
from stdnum.si import emso
from stdnum.tr import tckimlik
from stdnum.us import ssn as usssn
from stdnum.ar import dni as ardni

# The day the table was made: stdnum refuses birth dates after "today".
TODAY = datetime.date(2025, 1, 1)

rng.seed(20250110)


def date_ok(y, m, d):
    try:
        datetime.date(y, m, d)
        return 1800 <= y <= 2100
    except ValueError:
        return False


# --- helpers for the deliberate differences --------------------------------

def ro_calendar_gap(s):
    month, day = int(s[3:5]), int(s[5:7])
    if not (1 <= month <= 12 and 1 <= day <= 31):
        return False
    try:
        cnp.get_birth_date(s)
        return False
    except Exception:
        return True


def ie_ours_sum_letter(s):
    total = sum((8 - i) * int(c) for i, c in enumerate(s[:7]))
    if len(s) == 9 and s[8] != 'W':
        total += 9 * (ord(s[8]) - 64)
    return 'WABCDEFGHIJKLMNOPQRSTUV'[total % 23] == s[7]


def at_fields_bad(s):
    return not (1 <= int(s[5:7]) <= 31 and int(s[7:9]) >= 1)


def at_remainder(s):
    d = strip(s, ' ')
    return int(vnr.calc_check_digit(d))


def at_ours_check(s):
    d = strip(s, ' ')
    date_part = sum(w * int(c) for w, c in zip((5, 8, 4, 2, 1, 6), d[4:]))
    r = (3 * int(d[0]) + 7 * int(d[1]) + 9 * int(d[2]) + date_part) % 11
    if r == 10:
        nxt = int(d[:3]) + 1
        r = (3 * (nxt // 100) + 7 * (nxt // 10 % 10) + 9 * (nxt % 10) + date_part) % 11
    return r < 10 and int(d[3]) == r


def pl_calendar_gap(s):
    month, day = int(s[2:4]) % 20, int(s[4:6])
    if not (1 <= month <= 12 and 1 <= day <= 31):
        return False
    try:
        pesel.get_birth_date(s)
        return False
    except Exception:
        return True


def dk_ours_date(s):
    if not (s[:6] + s[7:]).isdigit():
        return False
    d, m, y = int(s[0:2]), int(s[2:4]), int(s[4:6])
    return date_ok(1900 + y, m, d) or date_ok(2000 + y, m, d)


def dk_stdnum_century_differs(s):
    d = strip(s, '-')
    try:
        born = cpr.get_birth_date(d)
    except Exception:
        return False
    return born.year < 1900 or born > TODAY


def hetu_ours_ok(s):
    cent = {'+': 1800, '-': 1900, 'A': 2000}.get(s[6])
    if cent is None or not s[:6].isdigit() or not s[7:10].isdigit():
        return False
    if not date_ok(cent + int(s[4:6]), int(s[2:4]), int(s[0:2])):
        return False
    return s[10] == '0123456789ABCDEFHJKLMNPRSTUVWXY'[int(s[:6] + s[7:10]) % 31]


def cz_month_overflow(s):
    m = int(s[2:4])
    return 21 <= m <= 32 or 71 <= m <= 82


def cz_ten_as_zero(s):
    d = strip(s, '/')
    return int(d[:9]) % 11 == 10 and d[9] == '0'


def no_dh_number(s):
    return int(s[0:2]) > 40 or int(s[2:4]) > 40


def no_ours_ok(s):
    ind, yy = int(s[6:9]), int(s[4:6])
    if ind <= 499:
        year = 1900 + yy
    elif ind <= 749 and yy >= 54:
        year = 1800 + yy
    elif yy <= 39:
        year = 2000 + yy
    elif ind >= 900:
        year = 1900 + yy
    else:
        return False
    if not date_ok(year, int(s[2:4]), int(s[0:2])):
        return False
    return s[9] == fodselsnummer.calc_check_digit1(s[:9]) and s[10] == fodselsnummer.calc_check_digit2(s[:10])


def no_future(s):
    try:
        return fodselsnummer.get_birth_date(s) > TODAY
    except Exception:
        return False


def no_ends(body):
    c1 = fodselsnummer.calc_check_digit1(body)
    return ends(body + c1) if len(c1) == 1 else []


def eelt_calendar_gap(s):
    m, d = int(s[3:5]), int(s[5:7])
    if not (1 <= m <= 12 and 1 <= d <= 31) or not ('1' <= s[0] <= '7'):
        return False
    try:
        ik.get_birth_date(s)
        return False
    except Exception:
        return True


def it_digit_positions_have_letters(s):
    return any(not s[i].isdigit() for i in (6, 7, 9, 10, 12, 13, 14))


def it_calendar_gap(s):
    if it_digit_positions_have_letters(s) or s[8] not in 'ABCDEHLMPRST':
        return False
    day = int(s[9:11])
    if not (1 <= day <= 31 or 41 <= day <= 71):
        return False
    try:
        codicefiscale.get_birth_date(s)
        return False
    except Exception:
        return True


def yu_calendar_gap(s):
    d, m, y = int(s[0:2]), int(s[2:4]), int(s[4:7])
    if not (1 <= d <= 31 and 1 <= m <= 12) or not (y <= 100 or y >= 800):
        return False
    try:
        emso.get_birth_date(s)
        return False
    except Exception:
        return True


def lv_digits(s):
    return strip(s, '-')


def lv_runs(s):
    d = [int(c) for c in lv_digits(s)]
    for i in range(len(d)):
        if i + 8 <= len(d):
            if all(d[k + 1] >= d[k] for k in range(i, i + 7)) or all(d[k + 1] <= d[k] for k in range(i, i + 7)):
                return True
            if all(d[k] == d[k - 2] for k in range(i + 2, i + 8)):
                return True
        if i + 9 <= len(d) and all(d[k] == d[k - 3] for k in range(i + 3, i + 9)):
            return True
    return False


def lv_check_ten(s):
    d = lv_digits(s)
    w = (1, 6, 3, 7, 9, 10, 5, 8, 4, 2)
    return (1 - sum(a * int(c) for a, c in zip(w, d))) % 11 == 10


CURP_STATES = sorted(curp._valid_states)


def curp_ours_ok(s):
    if s[10] not in 'HM':
        return False
    yy, mm, dd = int(s[4:6]), int(s[6:8]), int(s[8:10])
    if not any(date_ok(c + yy, mm, dd) for c in (1800, 1900, 2000)):
        return False
    return s[17] == curp.calc_check_digit(s)


def curp_stdnum_date_fails(s):
    try:
        curp.get_birth_date(s)
        return False
    except Exception:
        return True


def ec_checksum(s):
    return ci._checksum(s) == 0


# --- the types ----------------------------------------------------------------

def gen_ro():
    born = rand_date(1900, 1999)
    body = str(rng.choice('12')) + born.strftime('%y%m%d') + '%02d' % rng.randint(1, 52) + digits(3)
    return body + cnp.calc_check_digit(body)


def gen_ie():
    body = digits(7)
    kind = rng.random()
    if kind < 0.4:
        return body + pps.vat.calc_check_digit(body)
    if kind < 0.6:
        return body + pps.vat.calc_check_digit(body) + 'W'
    second = rng.choice('AH')
    return body + pps.vat.calc_check_digit(body + second) + second


def gen_fr():
    born = rand_date(1930, 2020)
    dep = rng.choice(['2A', '2B']) if rng.random() < 0.25 else '%02d' % rng.randint(1, 95)
    body = rng.choice('12') + born.strftime('%y%m') + dep + digits(6)
    key = nir.calc_check_digits(body + '00')
    return body + (' ' if rng.random() < 0.3 else '') + key


def gen_ch():
    body = '756' + digits(9)
    n = body + chssn.ean.calc_check_digit(body)
    return '.'.join((n[:3], n[3:7], n[7:11], n[11:]))


def gen_at():
    while True:
        born = rand_date(1930, 2020)
        serial = '%03d' % rng.randint(100, 999)
        date = born.strftime('%d%m%y')
        for c in '0123456789':
            s = serial + c + ' ' + date
            if at_ours_check(s) and (at_remainder(s) != 10 or rng.random() < 0.3):
                return s


def gen_nl():
    while True:
        body = str(rng.randint(1, 9)) + digits(7)
        for c in '0123456789':
            if bsn.is_valid(body + c):
                return body + c


def gen_gr():
    born = rand_date(1930, 2029)
    body = born.strftime('%d%m%y') + digits(4)
    return body + luhn.calc_check_digit(body)


def gen_se():
    born = rand_date(1930, 2020)
    body = born.strftime('%y%m%d') + digits(3)
    return body[:6] + rng.choice('-+') + body[6:] + luhn.calc_check_digit(body)


def gen_es():
    body = digits(8)
    return body + rng.choice(['', '', '-', ' ']) + dni.calc_check_digit(body)


def gen_nie():
    body = rng.choice('XYZ') + digits(7)
    sep = rng.choice(['', '', '-', ' '])
    form = rng.randrange(3)
    a = sep if form in (0, 2) else ''
    b = sep if form in (1, 2) else ''
    return body[0] + a + body[1:] + b + nie.calc_check_digit(body)


def gen_pl():
    born = rand_date(1910, 1999)
    body = born.strftime('%y%m%d') + rng.choice('01') + digits(3)
    if body[0] == '0':
        body = '1' + body[1:]
    return body + pesel.calc_check_digit(body)


def gen_dk():
    born = rand_date(1940, 2010)
    while born.day < 10:
        born = rand_date(1940, 2010)
    serial = (rng.choice('0123') if born.year < 2000 else rng.choice('49')) + digits(3)
    if born.year >= 2000 and serial[0] == '9':
        serial = '4' + serial[1:]
    return born.strftime('%d%m%y') + '-' + serial


def gen_fi():
    born = rand_date(1900, 2020)
    sign = {18: '+', 19: '-', 20: 'A'}[born.year // 100]
    ind = '%03d' % rng.randint(2, 899)
    head = born.strftime('%d%m%y')
    return head + sign + ind + hetu._calc_checksum(head + ind)


def gen_cz():
    while True:
        born = rand_date(1954, 2020)
        month = born.month + (50 if rng.random() < 0.5 else 0)
        head = born.strftime('%y') + '%02d' % month + born.strftime('%d') + digits(3)
        c = int(head) % 11
        if c < 10:
            return head[:6] + '/' + head[6:] + str(c)


def gen_bg():
    born = rand_date(1850, 2020)
    month = born.month + {18: 20, 19: 0, 20: 40}[born.year // 100]
    body = born.strftime('%y') + '%02d' % month + born.strftime('%d') + digits(3)
    return body + egn.calc_check_digit(body)


def gen_hr():
    body = digits(10)
    return body + oib.mod_11_10.calc_check_digit(body)


def gen_no():
    while True:
        born = rand_date(1900, 2020)
        ind = rng.randint(0, 499) if born.year < 2000 else rng.randint(500, 999)
        body = born.strftime('%d%m%y') + '%03d' % ind
        c1 = fodselsnummer.calc_check_digit1(body)
        if len(c1) != 1:
            continue
        c2 = fodselsnummer.calc_check_digit2(body + c1)
        if len(c2) == 1:
            return body + c1 + c2


def gen_is():
    while True:
        born = rand_date(1920, 2020)
        day = born.day + (40 if rng.random() < 0.2 else 0)
        body = '%02d' % day + born.strftime('%m%y') + digits(2)
        w = (3, 2, 7, 6, 5, 4, 3, 2)
        k = (11 - sum(a * int(c) for a, c in zip(w, body)) % 11) % 11
        if k < 10:
            s = body + str(k) + ('9' if born.year < 2000 else '0')
            return s[:6] + '-' + s[6:] if rng.random() < 0.4 else s


def gen_pt():
    body = digits(9) + rng.choice([letters(2), digits(2), letters(1) + digits(1)])
    n = body + cc.calc_check_digit(body)
    sep = rng.choice(['', '', ' ', '-'])
    return n[:8] + sep + n[8] + sep + n[9:]


def gen_ee():
    while True:
        born = rand_date(1900, 2020)
        first = rng.choice({19: '34', 20: '56'}[born.year // 100])
        body = first + born.strftime('%y%m%d') + digits(3)
        s = body + ik.calc_check_digit(body + '0')
        if ik.is_valid(s):
            return s


def gen_it():
    born = rand_date(1930, 2010)
    day = born.day + (40 if rng.random() < 0.5 else 0)
    body = letters(6) + born.strftime('%y') + 'ABCDEHLMPRST'[born.month - 1] + '%02d' % day + rng.choice(UPPER) + digits(3)
    return body + codicefiscale.calc_check_digit(body)


def gen_tr():
    body = str(rng.randint(1, 9)) + digits(8)
    return body + tckimlik.calc_check_digits(body)


def gen_yu():
    born = rand_date(1900, 2020)
    body = born.strftime('%d%m') + '%03d' % (born.year % 1000) + digits(5)
    return body + emso.calc_check_digit(body)


def gen_lv():
    while True:
        born = rand_date(1900, 2020)
        body = born.strftime('%d%m%y') + str(born.year // 100 - 18) + digits(3)
        s = body + pvn.calc_check_digit_pers(body)
        if lv_check_ten(s) or lv_runs(s):
            continue
        return s[:6] + '-' + s[6:] if rng.random() < 0.5 else s


def gen_us():
    while True:
        area = rng.randint(1, 899)
        if area == 666:
            continue
        s = '%03d-%02d-%04d' % (area, rng.randint(1, 99), rng.randint(1, 9999))
        return strip(s, '-') if rng.random() < 0.4 else s


def gen_ca():
    while True:
        body = digits(8)
        if body[0] == '8':
            continue
        n = body + luhn.calc_check_digit(body)
        sep = rng.choice('- ')
        return sep.join((n[:3], n[3:6], n[6:]))


def gen_br():
    body = digits(9)
    n = body + cpf._calc_check_digits(body)
    if rng.random() < 0.5:
        return n[:3] + '.' + n[3:6] + '.' + n[6:9] + '-' + n[9:]
    return n


def gen_pe():
    body = digits(8)
    checks = cui.calc_check_digits(body)
    return body + rng.choice(['', '-']) + rng.choice(checks)


def gen_cl():
    body = str(rng.randint(1, 9)) + digits(7)
    c = rut.calc_check_digit(body)
    return body[:2] + '.' + body[2:5] + '.' + body[5:] + '-' + c


def gen_mx():
    while True:
        born = rand_date(1930, 2020)
        name = letters(4)
        if name in curp._name_blacklist:
            continue
        body = (name + born.strftime('%y%m%d') + rng.choice('HM') + rng.choice(CURP_STATES) + letters(3) +
                (rng.choice(string.digits) if born.year < 2000 else rng.choice(UPPER)))
        return body + curp.calc_check_digit(body + '0')


def gen_ec():
    while True:
        body = '%02d' % rng.randint(1, 24) + str(rng.randint(0, 5)) + digits(6)
        for c in '0123456789':
            if ci.is_valid(body + c):
                return body + c


def gen_ar():
    n = str(rng.randint(1, 9)) + digits(7)
    return rng.choice([n, n[:2] + ' ' + n[2:5] + ' ' + n[5:], n[:2] + ' ' + n[2:], n[:5] + ' ' + n[5:]])


TYPES = [
    RefType('validateSsnRo', cnp, gen_ro,
         probes=[lambda: ends('1800101' + '60' + digits(3)), lambda: ends('1800431' + '12' + digits(3))], diffs=[
        ('county outside 01-52 and 99: only this validator checks it',
         lambda s: not (1 <= int(s[7:9]) <= 52 or s[7:9] == '99') and 1 <= int(s[3:5]) <= 12
         and 1 <= int(s[5:7]) <= 31 and s[0] != '0', lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar', ro_calendar_gap,
         lambda s: cnp.calc_check_digit(s[:12]) == s[12]),
    ]),
    RefType('validateSsnIe', pps, gen_ie,
         probes=[lambda: [b[:8] + 'X' for b in ends(digits(7), UPPER[:23])]], diffs=[
        ('second letter other than A, H, W: weighted like A and H here, ignored or refused by stdnum',
         lambda s: len(s) == 9 and s[8] not in 'AHW', ie_ours_sum_letter),
    ]),
    RefType('validateSsnFr', nir, gen_fr,
         probes=[lambda: ends('3850578' + digits(6), ['%02d' % k for k in range(1, 98)]),
                lambda: ends('185157' + digits(7), ['%02d' % k for k in range(1, 98)])], ref=lambda s: strip(s, ' '), diffs=[
        ('first digit other than 1, 2, 7, 8: refused here only', lambda s: s[0] not in '1278', lambda s: False),
        ('month 00, 13-19 or 43-49: refused here only',
         lambda s: s[3:5].isdigit() and (int(s[3:5]) == 0 or 13 <= int(s[3:5]) <= 19 or 43 <= int(s[3:5]) <= 49),
         lambda s: False),
    ]),
    RefType('validateSsnChNew', chssn, gen_ch),
    RefType('validateSsnAt', vnr, gen_at,
         probes=[lambda: [('0%02d%s 010180' % (rng.randint(0, 99), c)) for c in string.digits],
                lambda: [('%03d%s 350180' % (rng.randint(100, 999), c)) for c in string.digits]], ref=lambda s: strip(s, ' '), diffs=[
        ('day outside 01-31 or month 00: only this validator checks the date', at_fields_bad, lambda s: False),
        ('remainder 10: checked here against the next serial number, never valid in stdnum',
         lambda s: at_remainder(s) == 10, at_ours_check),
        ('serial starting with 0: refused by stdnum only', lambda s: s[0] == '0', at_ours_check),
    ]),
    RefType('validateSsnNl', bsn, gen_nl,
         probes=[lambda: ends('0' + digits(7))], diffs=[
        ('first digit 0: refused here only', lambda s: s[0] == '0', lambda s: False),
    ]),
    RefType('validateSsnGr', amka, gen_gr),
    RefType('validateSsnSe', personnummer, gen_se,
         probes=[lambda: ends('000229+' + digits(3)), lambda: ends('040229+' + digits(3))], diffs=[
        ('29 February: the date is tried in 18YY, 19YY and 20YY here, in one century by stdnum',
         lambda s: s[2:6] == '0229', lambda s: luhn.is_valid(s[:6] + s[7:])),
    ]),
    RefType('validateSsnEs', dni, gen_es),
    RefType('validateSsnEsNie', nie, gen_nie, ref=lambda s: strip(s, ' -'),
         fixed=['X-1234567 L', 'Y 1234567-X'], diffs=[
        ('two different separators: refused here only', lambda s: '-' in s and ' ' in s, lambda s: False),
    ]),
    RefType('validateSsnPl', pesel, gen_pl,
         probes=[lambda: ends('851231' + '5' + digits(3)), lambda: ends('022708' + '0' + digits(3)),
                lambda: ends('850431' + '0' + digits(3))], diffs=[
        ('seventh digit above 1: refused here only', lambda s: s[6] > '1', lambda s: False),
        ('first digit 0: refused here only', lambda s: s[0] == '0', lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar', pl_calendar_gap,
         lambda s: pesel.calc_check_digit(s[:10]) == s[10]),
    ]),
    RefType('validateIdDk', cpr, gen_dk,
         probes=[lambda: ['150130-4' + digits(3)]], diffs=[
        ('first digit 0: refused here only', lambda s: s[0] == '0', lambda s: False),
        ('stdnum takes the century from the serial and refuses future dates; here 19YY or 20YY',
         dk_stdnum_century_differs, dk_ours_date),
    ]),
    RefType('validateIdFi', hetu, gen_fi,
         probes=[lambda: ends('131052-9' + digits(2), '0123456789ABCDEFHJKLMNPRSTUVWXY')], diffs=[
        ('individual number 000, 001 or 900-999: reserved in stdnum, accepted here',
         lambda s: s[7:10].isdigit() and (int(s[7:10]) < 2 or int(s[7:10]) >= 900), hetu_ours_ok),
    ]),
    RefType('validateIdCz', rc, gen_cz,
         probes=[lambda: ends('712315/' + digits(3))], ref=lambda s: strip(s, '/'), diffs=[
        ('month field 21-32 or 71-82: accepted by stdnum only', cz_month_overflow, lambda s: False),
        ('check 10 written as 0 before 1985: accepted by stdnum only', cz_ten_as_zero, lambda s: False),
    ]),
    RefType('validateIdBg', egn, gen_bg),
    RefType('validateIdHr', oib, gen_hr),
    RefType('validateIdNo', fodselsnummer, gen_no,
         probes=[lambda: no_ends('510185' + '%03d' % rng.randint(0, 499)),
                lambda: [b + fodselsnummer.calc_check_digit2(b) for b in ends('010130' + '%03d' % rng.randint(500, 999))
                         if len(fodselsnummer.calc_check_digit2(b)) == 1]], diffs=[
        ('D- or H-number (day or month plus 40): accepted by stdnum only', no_dh_number, lambda s: False),
        ('birth date after the day the table was made: refused by stdnum only', no_future, no_ours_ok),
    ]),
    RefType('validateIdIs', kennitala, gen_is),
    RefType('validateIdPt', cc, gen_pt, ref=lambda s: strip(s, ' -')),
    RefType('validateIdEeLt', ik, gen_ee,
         probes=[lambda: ends('8' + '250101' + digits(3)), lambda: ends('3' + '850431' + digits(3))], diffs=[
        ('first digit 8 (born in the 2100s): accepted by stdnum only', lambda s: s[0] == '8', lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar', eelt_calendar_gap,
         lambda s: ik.calc_check_digit(s) == s[10]),
    ]),
    RefType('validateIdEeLt', asmens, gen_ee, diffs=[
        ('first digit 8 or 9: accepted by stdnum only', lambda s: s[0] in '89', lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar', eelt_calendar_gap,
         lambda s: ik.calc_check_digit(s) == s[10]),
    ]),
    RefType('validateIdIt', codicefiscale, gen_it,
         probes=[lambda: ends('RCCMNL8PS18D969', UPPER), lambda: ends('RCCMNL83D31D969', UPPER)], diffs=[
        ('letter in place of a digit: accepted by stdnum only', it_digit_positions_have_letters, lambda s: False),
        ('day within the ranges that the month lacks: only stdnum checks the calendar', it_calendar_gap,
         lambda s: codicefiscale.calc_check_digit(s[:15]) == s[15]),
    ]),
    RefType('validateIdTr', tckimlik, gen_tr),
    RefType('validateIdYu', emso, gen_yu,
         probes=[lambda: ends('0101500' + digits(5))], diffs=[
        ('year 101-799: read as 2101-2799 by stdnum, refused here',
         lambda s: 101 <= int(s[4:7]) <= 799, lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar', yu_calendar_gap,
         lambda s: emso.calc_check_digit(s[:12]) == s[12]),
    ]),
    RefType('validateIdLv', pvn, gen_lv,
         probes=[lambda: ends('4' + digits(9)), lambda: ends('161175' + '1' + digits(3))], ref=lv_digits, fixed=['32951748261', '329517-48261'], diffs=[
        ('runs of rising, falling or repeating digits: refused here only', lv_runs, lambda s: False),
        ('32 prefix: a code without date or check here, a personal code with a date for stdnum',
         lambda s: lv_digits(s)[:2] == '32', lambda s: True),
        ('first digit above 3: a company number for stdnum', lambda s: s[0] > '3', lambda s: False),
        ('check value 10: written 0 by stdnum, never valid here', lv_check_ten, lambda s: False),
    ]),
    RefType('validateSsnUs', usssn, gen_us, compact=lambda s: 0 if '-' in s else 1,
         fixed=['078-05-1120', '457-55-5462', '219-09-9999'], diffs=[
        ('published sample numbers: refused by stdnum only',
         lambda s: s in ('078-05-1120', '457-55-5462', '219-09-9999'), lambda s: True),
    ]),
    RefType('validateSsnCa', sin, gen_ca,
         probes=[lambda: ends('846 454 28')], ref=lambda s: strip(s, ' -'), diffs=[
        ('first digit 8: refused here only', lambda s: s[0] == '8', lambda s: False),
    ]),
    RefType('validateIdBr', cpf, gen_br, fixed=['000.000.000-00'], diffs=[
        ('all digits zero: refused by stdnum only', lambda s: set(strip(s, '.-')) == {'0'}, lambda s: True),
    ]),
    RefType('validateIdPe', cui, gen_pe),
    RefType('validateIdCl', rut, gen_cl,
         probes=[lambda: ends('02.531.909-', string.digits + 'K')], diffs=[
        ('first digit 0: refused here only', lambda s: s[0] == '0', lambda s: False),
    ]),
    RefType('validateIdMx', curp, gen_mx,
         probes=[lambda: ends('HEGG560427MXX' + letters(3) + '0'), lambda: ends('BUEY560427MVZ' + letters(3) + '0'),
                lambda: ends('HEGG000229MVZ' + letters(3) + '0')], fixed=['HEGG560427MVZRRL04'], diffs=[
        ('state code not on stdnum\'s list: not checked here',
         lambda s: s[11:13] not in curp._valid_states and s[11:13].isalpha(), curp_ours_ok),
        ('first four letters on stdnum\'s list of refused words: not checked here',
         lambda s: s[:4] in curp._name_blacklist, curp_ours_ok),
        ('date valid only in another century than stdnum\'s: 18YY, 19YY and 20YY are tried here',
         lambda s: s[4:10].isdigit() and curp_stdnum_date_fails(s), curp_ours_ok),
    ]),
    RefType('validateIdEc', ci, gen_ec,
         probes=[lambda: ends('00' + str(rng.randint(0, 5)) + digits(6)), lambda: ends('30' + str(rng.randint(0, 5)) + digits(6)),
                lambda: ends('176' + digits(6))], diffs=[
        ('province 00: accepted here only', lambda s: s[:2] == '00' and s[2] <= '5', ec_checksum),
        ('province 30 or 50: accepted by stdnum only', lambda s: s[:2] in ('30', '50'), lambda s: False),
        ('third digit 6: accepted by stdnum only', lambda s: s[2] == '6', lambda s: False),
    ]),
    RefType('validateIdAr', ardni, gen_ar, ref=lambda s: strip(s, ' ')),
]


if __name__ == '__main__':
    write_cases(TYPES, 'make_reference_cases.py', unique=False)
