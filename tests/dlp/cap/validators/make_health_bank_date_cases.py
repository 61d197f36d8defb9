#!/usr/bin/python3
"""Writes health_bank_date_cases.inc: cases for the bank-account, health
number and licence-date validators, judged by independent implementations.

- us.rtn (python-stdnum, Debian package python3-stdnum) judges the routing
  number in front of an American bank account;
- gb.nhs judges NHS numbers, stdnum's luhn the Ontario-style health numbers;
- Python's datetime judges the calendar dates inside Montana licences, across
  leap years and the limits 1800 and 2100.

Valid numbers come from random bodies (fixed seed) completed with the
reference's own check-digit function; one-character mutations of them and
probes of the classes where this project deliberately decides otherwise are
added with the reference's verdict. Every disagreement carries its reason.

Run:  /usr/bin/python3 make_health_bank_date_cases.py > health_bank_date_cases.inc
"""

import datetime
import random
import string
import sys

sys.path.insert(0, '/usr/lib/python3/dist-packages')

from stdnum import luhn  # noqa: E402
from stdnum.gb import nhs  # noqa: E402
from stdnum.us import rtn  # noqa: E402

VALID_PER_TYPE = 30
MUTATIONS_PER_TYPE = 90

rng = random.Random(20250112)


def digits(n):
    return ''.join(rng.choice(string.digits) for _ in range(n))


def mutate(s, positions):
    while True:
        i = rng.choice(positions)
        c = rng.choice(string.digits)
        if c != s[i]:
            return s[:i] + c + s[i + 1:]


# --- United States bank accounts --------------------------------------------

def rtn_prefix_refused(routing):
    p = int(routing[:2])
    return 13 <= p <= 20 or 33 <= p <= 60 or p == 80


def valid_routing(prefixes):
    while True:
        body = rng.choice(prefixes) + digits(6)
        r = body + rtn.calc_check_digit(body)
        if rtn.is_valid(r):
            return r


ALLOWED_PREFIXES = ['%02d' % p for p in range(100) if not rtn_prefix_refused('%02d' % p)]
REFUSED_PREFIXES = ['%02d' % p for p in range(100) if rtn_prefix_refused('%02d' % p)]


def account(routing):
    return routing + rng.choice(['', ' ', '\t']) + digits(rng.randint(7, 17))


def bank_rows():
    rows = []
    valid = [account(valid_routing(ALLOWED_PREFIXES)) for _ in range(VALID_PER_TYPE)]
    mutated = [mutate(s, list(range(9))) for s in (rng.choice(valid) for _ in range(MUTATIONS_PER_TYPE))]
    refused = [account(valid_routing(REFUSED_PREFIXES)) for _ in range(12)]
    for s in valid + mutated + refused:
        ref = rtn.is_valid(s[:9])
        if rtn_prefix_refused(s[:9]):
            rows.append(('validateBankAccountUs', 'us.rtn', s, ref, False,
                         'routing prefix 13-20, 33-60 or 80: refused here only' if ref else ''))
        else:
            rows.append(('validateBankAccountUs', 'us.rtn', s, ref, ref, ''))
    return rows


# --- Health numbers ---------------------------------------------------------

def nhs_rows():
    rows = []
    valid = []
    while len(valid) < VALID_PER_TYPE:
        body = digits(9)
        for c in string.digits:
            if nhs.is_valid(body + c):
                valid.append(body + c)
    mutated = [mutate(s, list(range(10))) for s in (rng.choice(valid) for _ in range(MUTATIONS_PER_TYPE))]
    # Bodies whose remainder is 1: no check digit works for either.
    no_check = [b + c for b in ['000000006', '100000001'] for c in '05']
    for s in valid + mutated + no_check + ['0000000000']:
        ref = nhs.is_valid(s)
        if s == '0000000000':
            rows.append(('validateHealthInsuranceGb', 'gb.nhs', s, ref, False,
                         'weighted sum 0: refused here only'))
        else:
            rows.append(('validateHealthInsuranceGb', 'gb.nhs', s, ref, ref, ''))
    return rows


def luhn_rows():
    rows = []
    valid = []
    for _ in range(VALID_PER_TYPE):
        body = digits(9)
        valid.append(body + luhn.calc_check_digit(body))
    mutated = [mutate(s, list(range(10))) for s in (rng.choice(valid) for _ in range(MUTATIONS_PER_TYPE))]
    for s in valid + mutated:
        ref = luhn.is_valid(s)
        rows.append(('validateHealthInsuranceCa', 'luhn', s, ref, ref, ''))
    return rows


# --- Calendar dates inside Montana licences ---------------------------------

YEARS = [1799, 1800, 1801, 1896, 1899, 1900, 1904, 1999, 2000, 2001, 2004, 2023, 2024, 2096, 2099, 2100, 2101]


def calendar_ok(y, m, d):
    if not 1800 <= y <= 2100:
        return False
    try:
        datetime.date(y, m, d)
        return True
    except ValueError:
        return False


def montana(month, year, day):
    # MM, three digits not 000, YYYY, 41, DD
    return '%02d%s%04d41%02d' % (month, rng.choice(['123', '507', '001', '990']), year, day)


def montana_rows():
    rows = []
    for y in YEARS:
        probes = [(1, 1), (1, 31), (2, 28), (2, 29), (2, 30), (4, 30), (4, 31), (12, 31), (12, 0), (13, 1), (0, 1)]
        for m, d in probes:
            s = montana(m, y, d)
            ref = calendar_ok(y, m, d)
            rows.append(('validateDrivingLicenseUsMt', 'datetime', s, ref, ref, ''))
    return rows


def c_string(s):
    out = []
    for ch in s:
        if ch == '\t':
            out.append('\\t')
        elif ch in '"\\':
            out.append('\\' + ch)
        else:
            out.append(ch)
    return ''.join(out)


def main():
    rows = bank_rows() + nhs_rows() + luhn_rows() + montana_rows()
    problems = [r for r in rows if r[3] != r[4] and not r[5]]
    if problems:
        sys.stderr.write('unexplained differences: %r\n' % problems)
        sys.exit(1)
    out = sys.stdout
    out.write('// Generated by make_health_bank_date_cases.py from python-stdnum %s and Python %d.%d; '
              'do not edit.\n' % (__import__('stdnum').__version__, sys.version_info[0], sys.version_info[1]))
    out.write('// {validator, reference, candidate, reference verdict, expected verdict, reason}\n')
    for v, ref_name, s, ref, exp, reason in rows:
        out.write('{"%s", "%s", "%s", %s, %s, "%s"},\n' % (
            v, ref_name, c_string(s), 'true' if ref else 'false', 'true' if exp else 'false', reason))
    sys.stderr.write('%d rows, %d deliberate differences\n' % (len(rows), sum(1 for r in rows if r[3] != r[4])))


if __name__ == '__main__':
    main()
