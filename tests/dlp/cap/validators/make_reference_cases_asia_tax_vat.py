#!/usr/bin/python3
"""Writes reference_cases_asia_tax_vat.inc: cases of the identity numbers of
Asia, Africa and Oceania and of the tax and VAT validators, checked against
python-stdnum.

Same method as make_reference_cases.py: for every content type that
python-stdnum (Debian package python3-stdnum) also knows, numbers that both
accept are made from random bodies (fixed seed) with stdnum's own check
functions, then random one-character mutations of them, fixed numbers, and
numbers of each class where the two are known to disagree ("probes"); every
row records stdnum's verdict. Where this project's validator deliberately
decides otherwise, the row names the reason and the expected verdict; a
disagreement without a reason stops the script.

Run:  /usr/bin/python3 make_reference_cases_asia_tax_vat.py > reference_cases_asia_tax_vat.inc
"""

import os
import re
import string

from reference_cases_common import UPPER, RefType, digits, ends, letters, rand_date, rng, strip, write_cases
import stdnum
from stdnum import cusip, luhn, numdb, verhoeff
from stdnum.au import tfn
from stdnum.bg import vat as bgvat
from stdnum.br import cnpj
from stdnum.cn import ric
from stdnum.de import vat as devat
from stdnum.ec import ci, ruc as ecruc
from stdnum.es import cif, nif
from stdnum.fi import alv
from stdnum.gr import vat as grvat
from stdnum.ie import vat as ievat
from stdnum.il import idnr as ilidnr
from stdnum.in_ import aadhaar, pan
from stdnum.iso7064 import mod_11_10
from stdnum.it import codicefiscale, iva
from stdnum.kr import rrn
from stdnum.lu import tva
from stdnum.my import nric
from stdnum.pe import ruc as peruc
from stdnum.pl import nip
from stdnum.si import ddv
from stdnum.th import pin
from stdnum.us import rtn
from stdnum.za import idnr as zaidnr

SPANISH_LETTERS = 'JABCDEFGHI'

rng.seed(20250211)


def raises(f, *args):
    try:
        f(*args)
        return False
    except Exception:
        return True


# --- checks as this project reads them (used only where stdnum differs) -----

def kr_check(d):
    w = (2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5)
    return str((11 - sum(a * int(c) for a, c in zip(w, d)) % 11) % 10)


def kr_ours(s):
    d = strip(s, '-')
    return (1 <= int(d[2:4]) <= 12 and 1 <= int(d[4:6]) <= 31 and d[6] in '1234' and d[12] == kr_check(d))


def za_ours(s):
    d = strip(s, ' ')
    return (d[0] != '0' and 1 <= int(d[2:4]) <= 12 and 1 <= int(d[4:6]) <= 31 and d[10] in '01' and luhn.is_valid(d))


def th_check(d):
    return str((11 - sum((13 - i) * int(c) for i, c in enumerate(d[:12])) % 11) % 10)


def cn_check(d):
    return ric.calc_check_digit(d)


def cn_ours(s):
    if not s[:17].isdigit() or s[17] not in string.digits + 'X':
        return False
    if not (1948 <= int(s[6:10]) <= 2068 and 1 <= int(s[10:12]) <= 12 and 1 <= int(s[12:14]) <= 31):
        return False
    return s[17] == cn_check(s)


def cn_known_place(s):
    return bool(numdb.get('cn/loc').info(s[:6])[0][1])


MY_REJECTED = {17, 18, 19, 20, 69, 70, 73, 80, 81, 94, 95, 96, 97}


def my_stdnum_place_ok(s):
    return bool(numdb.get('my/bp').info(s[7:9])[0][1])


def it_ours(s):
    return (re.match(r'^[A-Z]{6}\d\d[A-Z]\d\d[A-Z]\d{3}[A-Z]$', s) is not None and
            codicefiscale.calc_check_digit(s[:15]) == s[15])


def it_date_fails(s):
    if not re.match(r'^[A-Z]{6}\d\d[A-Z]\d\d[A-Z]\d{3}[A-Z]$', s):
        return False
    return s[8] not in 'ABCDEHLMPRST' or raises(codicefiscale.get_birth_date, s)


def pe_ours(s):
    d = strip(s, '-')
    return d[:2] in ('10', '15', '16', '17', '20') and peruc.calc_check_digit(d) == d[10]


def ec_weights_check(d, w):
    v = 11 - sum(a * int(c) for a, c in zip(w, d)) % 11
    return None if v == 10 else (0 if v == 11 else v)


def ec_ours(s):
    if int(s[:2]) > 24:
        return False
    if s[2] <= '5':
        return s[10:] == '001' and ci._checksum(s[:10]) == 0
    if s[2] == '6':
        return s[9:] == '0001' and ec_weights_check(s, (3, 2, 7, 6, 5, 4, 3, 2)) == int(s[8])
    if s[2] == '9':
        return s[10:] == '001' and ec_weights_check(s, (4, 3, 2, 7, 6, 5, 4, 3, 2)) == int(s[9])
    return False


def ec_establishment_differs(s):
    if s[2] <= '5' or s[2] == '9':
        return s[10:] not in ('001', '000')
    if s[2] == '6':
        return s[9:] not in ('0001', '0000')
    return False


def es_control(body7):
    d = [int(c) for c in body7]
    t = d[1] + d[3] + d[5] + sum(sum(int(x) for x in str(2 * d[i])) for i in (0, 2, 4, 6))
    return (10 - t % 10) % 10


def es_tax_kind_differs(s):
    # A letter control where a digit is required, or the reverse.
    needs_letter = s[0] in 'SWPQ' or s[1:3] == '00'
    needs_digit = s[0] in 'ABEH'
    return (needs_letter and s[8].isdigit()) or (needs_digit and s[8].isalpha())


def es_vat_body(s):
    if s[:2].upper() == 'ES':
        return s[3:] if s[2] == ' ' else s[2:]
    return s


def es_vat_kind_differs(s):
    b = es_vat_body(s)
    letter = b[0].upper()
    return (letter in 'PQRSW' and b[8].isdigit()) or (letter in 'ABEH' and b[8].isalpha())


# --- generators ---------------------------------------------------------------

def gen_kr():
    born = rand_date(1900, 2019)
    g = rng.choice('12' if born.year < 2000 else '34')
    body = born.strftime('%y%m%d') + g + '%02d' % rng.randint(0, 96) + digits(3)
    n = body + rrn.calc_check_digit(body)
    return n[:6] + '-' + n[6:] if rng.random() < 0.6 else n


def gen_aadhaar():
    body = str(rng.randint(2, 9)) + digits(10)
    n = body + verhoeff.calc_check_digit(body)
    return ' '.join((n[:4], n[4:8], n[8:])) if rng.random() < 0.4 else n


def gen_za():
    born = rand_date(1910, 1999)
    body = born.strftime('%y%m%d') + digits(4) + rng.choice('01') + digits(1)
    n = body + luhn.calc_check_digit(body)
    return ' '.join((n[:6], n[6:10], n[10:])) if rng.random() < 0.4 else n


def gen_th():
    body = str(rng.randint(1, 8)) + str(rng.randint(1, 8)) + digits(10)
    n = body + pin.calc_check_digit(body)
    if rng.random() < 0.4:
        return '-'.join((n[:1], n[1:5], n[5:10], n[10:12], n[12:]))
    return n


MY_PLACES = ['%02d' % i for i in range(100) if numdb.get('my/bp').info('%02d' % i)[0][1] and i not in MY_REJECTED]


def gen_my():
    born = rand_date(1930, 2020)
    return born.strftime('%y%m%d') + '-' + rng.choice(MY_PLACES) + '-' + digits(4)


def gen_il():
    body = digits(8)
    return body + luhn.calc_check_digit(body)


CN_PLACES = []
with open(os.path.join(os.path.dirname(stdnum.__file__), 'cn', 'loc.dat'), encoding='utf-8') as f:
    for line in f:
        m = re.match(r'^(\d{6}) ', line)
        if m:
            CN_PLACES.append(m.group(1))


def gen_cn():
    born = rand_date(1948, 2020)
    body = rng.choice(CN_PLACES) + born.strftime('%Y%m%d') + digits(3)
    return body + cn_check(body + '0')


def gen_rtn():
    while True:
        body = digits(8)
        p = int(body[:2])
        if 13 <= p <= 20 or 33 <= p <= 60 or p == 80:
            continue
        return body + rtn.calc_check_digit(body)


def gen_cusip():
    body = ''.join(rng.choice(string.digits + UPPER) if rng.random() < 0.4 else rng.choice(string.digits)
                   for _ in range(8))
    return body + cusip.calc_check_digit(body)


def gen_cf():
    born = rand_date(1930, 2010)
    day = born.day + (40 if rng.random() < 0.5 else 0)
    body = (letters(6) + born.strftime('%y') + 'ABCDEHLMPRST'[born.month - 1] + '%02d' % day +
            rng.choice(UPPER) + digits(3))
    return body + codicefiscale.calc_check_digit(body)


def gen_peruc():
    body = rng.choice(['10', '15', '17', '20']) + digits(8)
    n = body + peruc.calc_check_digit(body)
    return n[:10] + '-' + n[10] if rng.random() < 0.3 else n


def gen_ecruc():
    while True:
        prov = '%02d' % rng.randint(1, 24)
        kind = rng.random()
        if kind < 0.4:
            body = prov + str(rng.randint(0, 5)) + digits(6)
            for c in string.digits:
                if ci.is_valid(body + c):
                    return body + c + '001'
        elif kind < 0.7:
            body = prov + '6' + digits(5)
            c = ec_weights_check(body, (3, 2, 7, 6, 5, 4, 3, 2))
            if c is not None:
                return body + str(c) + '0001'
        else:
            body = prov + '9' + digits(6)
            c = ec_weights_check(body, (4, 3, 2, 7, 6, 5, 4, 3, 2))
            if c is not None:
                return body + str(c) + '001'


def gen_tfn():
    while True:
        count = rng.choice((8, 9, 9))
        body = digits(count - 1)
        for c in string.digits:
            n = body + c
            if tfn.checksum(n) == 0 and n.strip('0'):
                form = rng.randrange(4)
                if form == 1:
                    return n[:3] + ' ' + n[3:6] + ' ' + n[6:]
                if form == 2:
                    return n[:3] + ' ' + n[3:]
                if form == 3:
                    return n[:6] + ' ' + n[6:]
                return n


def gen_cnpj():
    body = digits(8) + rng.choice(['0001', digits(4)])
    n = body + cnpj.calc_check_digits(body)
    return '%s.%s.%s/%s-%s' % (n[:2], n[2:5], n[5:8], n[8:12], n[12:])


def gen_cif():
    while True:
        first = rng.choice('ABCDEFGHJNPQRSUVW')
        body = digits(7)
        d = es_control(body)
        if first in 'SWPQ' or body[:2] == '00':
            if first in 'ABEH':
                continue
            return first + body + SPANISH_LETTERS[d]
        if first in 'ABEH':
            return first + body + str(d)
        return first + body + rng.choice([str(d), SPANISH_LETTERS[d]])


def gen_bgvat():
    body = digits(8)
    n = body + bgvat.calc_check_digit_legal(body)
    return 'BG' + n if rng.random() < 0.4 else n


def gen_pan():
    s = letters(3) + rng.choice('ABCFGHJLPT') + letters(1) + '%04d' % rng.randint(1, 9999) + letters(1)
    return s.lower() if rng.random() < 0.2 else s


def blank():
    return ' ' if rng.random() < 0.3 else ''


def gen_iva():
    while True:
        body = digits(7)
        if int(body) == 0:
            continue
        office = rng.choice(['%03d' % rng.randint(1, 100), '120', '121'])
        n = body + office
        return 'IT' + blank() + n + luhn.calc_check_digit(n)


def gen_grvat():
    while True:
        body = digits(8)
        if int(body) == 0:
            continue
        return 'EL' + blank() + body + grvat.calc_check_digit(body)


def gen_alv():
    while True:
        body = digits(7)
        for c in string.digits:
            if alv.is_valid(body + c) and int(body) != 0:
                return 'FI' + blank() + body + c
        # r = 1: no check digit; draw again


def gen_tva():
    body = digits(6)
    return 'LU' + blank() + body + tva.calc_check_digits(body)


def gen_ievat():
    while True:
        body = digits(7)
        if int(body) == 0:
            continue
        return 'IE' + blank() + body + ievat.calc_check_digit(body)


def gen_ddv():
    while True:
        body = str(rng.randint(1, 9)) + digits(6)
        c = ddv.calc_check_digit(body)
        if len(c) == 1:
            return 'SI' + blank() + body + c


def gen_devat():
    body = str(rng.randint(1, 9)) + digits(7)
    sep = rng.choice(['', '', ' ', '-'])
    return 'DE' + sep + body + mod_11_10.calc_check_digit(body)


def gen_nip():
    while True:
        body = digits(9)
        for c in string.digits:
            if nip.checksum(body + c) == 0:
                return 'PL' + blank() + body + c


def gen_esvat():
    while True:
        first = rng.choice('ABCDEFGHJNPQRSUVW')
        body = digits(7)
        if body[:2] in ('69', '89'):
            continue
        d = es_control(body)
        if first in 'PQRSW':
            control = SPANISH_LETTERS[d]
        elif first in 'ABEH':
            control = str(d)
        else:
            control = rng.choice([str(d), SPANISH_LETTERS[d]])
        n = first + body + control
        if rng.random() < 0.2:
            n = n.lower()
        prefix = rng.choice(['', 'ES', 'ES ', 'es', 'Es '])
        return prefix + n


# --- the types ----------------------------------------------------------------

TYPES = [
    RefType('validateSsnKr', rrn, gen_kr, compact=lambda s: 0 if '-' in s else 1,
            probes=[lambda: ends('800101-5' + digits(5)), lambda: ends('800101-1' + '97' + digits(3)),
                    lambda: ends('800231-1' + digits(5))], diffs=[
        ('G outside 1-4 (foreigners, 1800s): accepted by stdnum only',
         lambda s: strip(s, '-')[6] not in '1234', lambda s: False),
        ('place of birth above 96: refused by stdnum only', lambda s: int(strip(s, '-')[7:9]) > 96, kr_ours),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar',
         lambda s: raises(rrn.get_birth_date, strip(s, '-')), kr_ours),
    ]),
    RefType('validateSsnIn', aadhaar, gen_aadhaar,
            probes=[lambda: ends('0' + digits(10)), lambda: ends('1' + digits(10))],
            fixed=['2341-2341-2346', '200009900002', '2000 0990 0002'], diffs=[
        ('groups separated by hyphens: accepted by stdnum only', lambda s: '-' in s, lambda s: False),
        ('first digit 0 or 1: refused by stdnum only', lambda s: s[0] in '01',
         lambda s: verhoeff.is_valid(strip(s, ' '))),
        ('palindrome: refused by stdnum only',
         lambda s: strip(s, ' ') == strip(s, ' ')[::-1], lambda s: verhoeff.is_valid(strip(s, ' '))),
    ]),
    RefType('validateIdZa', zaidnr, gen_za, ref=lambda s: strip(s, ' '),
            probes=[lambda: ends('050101500908'), lambda: ends('800231500908')], diffs=[
        ('first digit 0 (born 2000-2009): refused here only', lambda s: s[0] == '0', lambda s: False),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar',
         lambda s: raises(zaidnr.get_birth_date, strip(s, ' ')), za_ours),
    ]),
    RefType('validateIdTh', pin, gen_th, ref=lambda s: strip(s, '-'),
            probes=[lambda: ends('91' + digits(10)), lambda: ends('10' + digits(10)), lambda: ends('19' + digits(10))],
            diffs=[
        ('compact number starting with 9: refused by stdnum only',
         lambda s: '-' not in s and s[0] == '9' and s[1] not in '09', lambda s: th_check(s) == s[12]),
        ('compact number with second digit 0 or 9: refused here only',
         lambda s: '-' not in s and s[1] in '09', lambda s: False),
    ]),
    RefType('validateIdMy', nric, gen_my, probes=[lambda: ['800101-00-' + digits(4)], lambda: ['800101-65-' + digits(4)]],
            diffs=[
        ('place code 00 or 65: on no list of stdnum, not refused here',
         lambda s: not my_stdnum_place_ok(s) and int(s[7:9]) not in MY_REJECTED,
         lambda s: not raises(nric.get_birth_date, strip(s, '-'))),
    ]),
    RefType('validateIdIl', ilidnr, gen_il, fixed=['000000000'], diffs=[
        ('all zeros: refused by stdnum only', lambda s: s == '000000000', lambda s: True),
    ]),
    RefType('validateIdCn', ric, gen_cn,
            probes=[lambda: ends('990101' + '19800101' + digits(3), string.digits + 'X'),
                    lambda: ends('110105' + '19800231' + digits(3), string.digits + 'X'),
                    lambda: ends('110105' + '19470101' + digits(3), string.digits + 'X')],
            fixed=['11010519491231002x'], diffs=[
        ('lower-case x: accepted by stdnum only', lambda s: s[17] == 'x', lambda s: False),
        ('year outside 1948-2068: accepted by stdnum only',
         lambda s: not 1948 <= int(s[6:10]) <= 2068, lambda s: False),
        ('place code not in stdnum\'s table: not checked here', lambda s: not cn_known_place(s), cn_ours),
        ('day within 01-31 that the month lacks: only stdnum checks the calendar',
         lambda s: raises(ric.get_birth_date, s), cn_ours),
    ]),
    RefType('validateTaxIdUs', rtn, gen_rtn,
            probes=[lambda: ends('1' + str(rng.randint(3, 9)) + digits(6)),
                    lambda: ends(str(rng.randint(33, 60)) + digits(6)), lambda: ends('80' + digits(6))], diffs=[
        ('prefix 13-20, 33-60 or 80: refused here only',
         lambda s: 13 <= int(s[:2]) <= 20 or 33 <= int(s[:2]) <= 60 or s[:2] == '80', lambda s: False),
    ]),
    RefType('validateTaxIdIntl', cusip, gen_cusip, fixed=['000000000', '38259p508'], diffs=[
        ('nine zeros: accepted by stdnum only', lambda s: s == '000000000', lambda s: False),
        ('lower-case letter: accepted by stdnum only', lambda s: any(c.islower() for c in s), lambda s: False),
    ]),
    RefType('validateTaxIdIt', codicefiscale, gen_cf,
            probes=[lambda: ends('RSSMRA85Z10A562', UPPER), lambda: ends('RSSMRA85B31A562', UPPER),
                    lambda: ends('RSSMRA8RT10A562', UPPER)], diffs=[
        ('letter in place of a digit: accepted by stdnum only',
         lambda s: any(not s[i].isdigit() for i in (6, 7, 9, 10, 12, 13, 14)), lambda s: False),
        ('month letter or day not tested here', it_date_fails, it_ours),
    ]),
    RefType('validateTaxIdPe', peruc, gen_peruc, ref=lambda s: strip(s, '-'),
            probes=[lambda: ends('16' + digits(8))], diffs=[
        ('kind 16: accepted here only', lambda s: s[:2] == '16', pe_ours),
    ]),
    RefType('validateTaxIdEc', ecruc, gen_ecruc,
            probes=[lambda: ends('00' + str(rng.randint(0, 5)) + digits(6), ['%d001' % c for c in range(10)]),
                    lambda: ends('30' + str(rng.randint(0, 5)) + digits(6), ['%d001' % c for c in range(10)]),
                    lambda: ends('179206034', ['%d002' % c for c in range(10)]),
                    lambda: ends('17' + '6' + digits(6), ['%d001' % c for c in range(10)])], diffs=[
        ('province 30 or 50: accepted by stdnum only', lambda s: s[:2] in ('30', '50'), lambda s: False),
        ('province 00: accepted here only', lambda s: s[:2] == '00', ec_ours),
        ('establishment other than 001 (0001 for public bodies): accepted by stdnum only',
         ec_establishment_differs, lambda s: False),
        ('third digit 6 with an identity card check in place of the public-body check: accepted by stdnum only',
          lambda s: s[2] == '6' and raises(ecruc._validate_public, s), lambda s: False),
    ]),
    RefType('validateTaxIdAu', tfn, gen_tfn, ref=lambda s: strip(s, ' '), fixed=['000000000', '000 000 00'], diffs=[
        ('all zeros (sum 0): accepted by stdnum only', lambda s: not strip(s, ' 0'), lambda s: False),
    ]),
    RefType('validateTaxIdBr', cnpj, gen_cnpj, fixed=['00.000.000/0000-00'], diffs=[
        ('all zeros: refused by stdnum only', lambda s: not strip(s, './-0'), lambda s: True),
    ]),
    RefType('validateTaxIdEs', cif, gen_cif,
            probes=[lambda: ends(rng.choice('SWPQ') + digits(7)), lambda: ends(rng.choice('ABEH') + digits(7), UPPER),
                    lambda: ends(rng.choice('CDFGJNRUV') + '00' + digits(5))], diffs=[
        ('control kind fixed by the letter or by digits 00: stdnum accepts either', es_tax_kind_differs,
         lambda s: False),
    ]),
    RefType('validateTaxIdBg', bgvat, gen_bgvat, fixed=['bg175074752'], diffs=[
        ('lower-case prefix: accepted by stdnum only', lambda s: s[:2] == 'bg', lambda s: False),
    ]),
    RefType('validateTaxIdIn', pan, gen_pan, probes=[lambda: [letters(3) + 'K' + letters(1) + '1234' + letters(1)]],
            diffs=[
        ('fourth letter K: accepted by stdnum only', lambda s: s[3].upper() == 'K', lambda s: False),
    ]),
    RefType('validateVatIt', iva, gen_iva,
            probes=[lambda: ['IT' + digits(7) + '888' + c for c in string.digits],
                    lambda: ['IT' + digits(7) + '999' + c for c in string.digits]], fixed=['it00743110157'], diffs=[
        ('office 888 or 999: accepted by stdnum only',
         lambda s: strip(s, ' ')[9:12] in ('888', '999'), lambda s: False),
        ('lower-case prefix: accepted by stdnum only', lambda s: s[:2] == 'it', lambda s: False),
    ]),
    RefType('validateVatGr', grvat, gen_grvat, fixed=['EL000000000', 'GR094259216', 'EL 000000000'], diffs=[
        ('sum 0: accepted by stdnum only', lambda s: not strip(s[2:], ' 0'), lambda s: False),
        ('prefix GR: accepted by stdnum only', lambda s: s[:2] == 'GR', lambda s: False),
    ]),
    RefType('validateVatFi', alv, gen_alv, fixed=['FI00000000'], diffs=[
        ('sum 0: accepted by stdnum only', lambda s: not strip(s[2:], ' 0'), lambda s: False),
    ]),
    RefType('validateVatLu', tva, gen_tva),
    RefType('validateVatIe', ievat, gen_ievat, fixed=['IE0000000W', 'IE8Z49289F', 'IE1234567FA', 'IE 1234567FA'],
            diffs=[
        ('sum 0: accepted by stdnum only', lambda s: strip(s[2:], ' ')[:7] == '0000000', lambda s: False),
        ('old form or two final letters: accepted by stdnum only',
         lambda s: not strip(s[2:], ' ')[:7].isdigit() or len(strip(s[2:], ' ')) == 9, lambda s: False),
    ]),
    RefType('validateVatSi', ddv, gen_ddv, probes=[lambda: ends('SI0' + digits(6))], diffs=[
        ('first digit 0: refused by stdnum only', lambda s: strip(s[2:], ' ')[0] == '0',
         lambda s: ddv.calc_check_digit(strip(s[2:], ' ')[:7]) == strip(s[2:], ' ')[7]),
    ]),
    RefType('validateVatDe', devat, gen_devat, probes=[lambda: ends('DE0' + digits(7))], diffs=[
        ('first digit 0: refused by stdnum only', lambda s: strip(s[2:], ' -')[0] == '0',
         lambda s: mod_11_10.is_valid(strip(s[2:], ' -'))),
    ]),
    RefType('validateVatPl', nip, gen_nip, fixed=['pl8567346215'], diffs=[
        ('lower-case prefix: accepted by stdnum only', lambda s: s[:2] == 'pl', lambda s: False),
    ]),
    RefType('validateVatEs', nif, gen_esvat,
            probes=[lambda: ends('ES' + rng.choice('PQRSW') + digits(7)),
                    lambda: ends('ES' + rng.choice('ABEH') + digits(7), UPPER),
                    lambda: ends('ES' + rng.choice('CDFGJNUV') + rng.choice(['69', '89']) + digits(5),
                                 string.digits + UPPER)], diffs=[
        ('body starting with a digit or K, L, M, X, Y, Z: a personal number for stdnum, outside this type',
         lambda s: not es_vat_body(s)[0].isalpha() or es_vat_body(s)[0].upper() in 'KLMXYZ', lambda s: False),
        ('control kind fixed by the letter: stdnum accepts either', es_vat_kind_differs, lambda s: False),
        ('digits 69 or 89: refused here only', lambda s: es_vat_body(s)[1:3] in ('69', '89'), lambda s: False),
    ]),
]


if __name__ == '__main__':
    write_cases(TYPES, 'make_reference_cases_asia_tax_vat.py')
