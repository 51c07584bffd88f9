"""Stored statistics carry a checksum that every reader checks: a flipped bit anywhere in a record
of any family, or in a by-group container, is refused with ValueError and never read. Records and
containers written before checksums still read as before and say they are unverified, and no
damage to them makes a reader fault: a reader either gives a value or raises ValueError."""
import struct

import numpy
import pytest

import quorvane
from quorvane import _native
from quorvane.analyses.statistics import RegressionSpread

from conftest import assert_same_bits

ROWS = 200
_rng = numpy.random.default_rng(7)
_Y_PRED = _rng.normal(50.0, 5.0, ROWS)
_Y_TRUE = _Y_PRED + _rng.normal(0.0, 1.0, ROWS)
_CLASSES = _rng.integers(0, 2, ROWS)
_PROBABILITIES = _rng.random(ROWS)
_FEATURE = _rng.integers(0, 3, ROWS)
_TRUTH = _rng.integers(0, 2, ROWS)
_PREDICTION = _rng.integers(0, 2, ROWS)

# Merged regression statistics, which finalise with a spread record: the spread's readers.
_HALF = ROWS // 2
_REGRESSION_HALVES = quorvane.RegressionStatistics.gather(_Y_PRED[:_HALF], _Y_TRUE[:_HALF]).merge(
    quorvane.RegressionStatistics.gather(_Y_PRED[_HALF:], _Y_TRUE[_HALF:], first_row=_HALF))


def _gathered():
    """One gathered record of each family, a spread and a profile, by name."""
    return {
        "data bias": quorvane.DataBiasStatistics.gather(_FEATURE, _TRUTH, 1, 1),
        "model bias": quorvane.ModelBiasStatistics.gather(_FEATURE, _TRUTH, _PREDICTION, 1, 1, 1),
        "regression": quorvane.RegressionStatistics.gather(_Y_PRED, _Y_TRUE),
        "regression spread": _REGRESSION_HALVES.gather_spread(_Y_TRUE[:_HALF]).merge(
            _REGRESSION_HALVES.gather_spread(_Y_TRUE[_HALF:], first_row=_HALF)),
        "classification": quorvane.ClassificationStatistics.gather(_CLASSES, _TRUTH),
        "logistic regression": quorvane.LogisticRegressionStatistics.gather(_PROBABILITIES, _TRUTH),
        "column profile": quorvane.ColumnProfile.gather(_FEATURE),
    }


RECORDS = _gathered()
BY_GROUP = {
    "data bias by group": quorvane.DataBiasByGroupStatistics.gather(_FEATURE, _TRUTH, 1),
    "model bias by group": quorvane.ModelBiasByGroupStatistics.gather(_FEATURE, _TRUTH, _PREDICTION, 1, 1),
}


def _is_by_group(statistics):
    return isinstance(statistics, (quorvane.DataBiasByGroupStatistics, quorvane.ModelBiasByGroupStatistics))


def _reads(statistics, record, every=True):
    """Every way the package reads `record`, bytes standing for `statistics` (a record or a by-group
    container), each giving a value or raising. Unless `every`, only those that read it alone
    (rows, verified, fields, finalise), without merges and standard errors (a jackknife over the
    sampling groups, about a millisecond for a regression record)."""
    kind = type(statistics)
    if _is_by_group(statistics):
        def whole():
            read = kind.from_bytes(record)
            read.rows, read.verified, read.finalise()
            if every:
                read.standard_errors(), read.merge(statistics), statistics.merge(read)
        return [whole]
    reads = [lambda: _native.record_rows(record), lambda: _native.record_verified(record),
             lambda: _native.record_fields(record)]
    if every:
        reads += [lambda: kind(record).merge(statistics), lambda: statistics.merge(kind(record))]
    if isinstance(statistics, quorvane.ColumnProfile):
        reads.append(lambda: kind(record).settled)
    elif isinstance(statistics, RegressionSpread):
        reads.append(lambda: _REGRESSION_HALVES.finalise(kind(record)))
        if every:
            reads.append(lambda: _REGRESSION_HALVES.standard_errors(kind(record)))
    else:
        reads.append(lambda: kind(record).finalise())
        if every:
            reads.append(lambda: kind(record).standard_errors())
    return reads


def _with_one_bit_flipped(record):
    """`record` once per byte, with one bit of that byte flipped (the bit drawn per byte, so that
    every byte and every bit position is covered without 8 copies of each record)."""
    bits = numpy.random.default_rng(len(record)).integers(0, 8, len(record))
    for at, bit in enumerate(bits):
        damaged = bytearray(record)
        damaged[at] ^= 1 << int(bit)
        yield at, bytes(damaged)


def _as_version_two(record):
    """A record as it was written before records carried a checksum."""
    return record[:4] + b"\x02" + record[5:-4]


def _as_version_one_container(container):
    """A by-group container as it was written before checksums: none after it, nor after its records."""
    body, pieces, offset = container[5:-4], [], 0
    while offset < len(body):
        (length,) = struct.unpack_from("<Q", body, offset)
        pieces.append(body[offset + 8:offset + 8 + length])
        offset += 8 + length
    pieces = pieces[:1] + [_as_version_two(piece) for piece in pieces[1:]]
    return b"QVGB\x01" + b"".join(struct.pack("<Q", len(piece)) + piece for piece in pieces)


def _stored_before_checksums(name):
    """The bytes of the record (or container) of `name` as written before checksums."""
    if name in BY_GROUP:
        return _as_version_one_container(BY_GROUP[name].to_bytes())
    return _as_version_two(RECORDS[name].to_bytes())


def _read(name, record):
    statistics = {**RECORDS, **BY_GROUP}[name]
    return type(statistics).from_bytes(record)


@pytest.mark.parametrize("name", [*RECORDS, *BY_GROUP])
def test_every_flipped_bit_is_refused_by_every_reader(name):
    statistics = {**RECORDS, **BY_GROUP}[name]
    record = statistics.to_bytes()
    for read in _reads(statistics, record):
        read()  # the record itself reads
    for at, damaged in _with_one_bit_flipped(record):
        for read in _reads(statistics, damaged):
            with pytest.raises(ValueError) as refusal:
                read()
            # past the magic and the version byte, the checksum is what tells
            assert at <= 4 or "damaged" in str(refusal.value), (at, str(refusal.value))


@pytest.mark.parametrize("name", [*RECORDS, *BY_GROUP])
def test_a_flipped_bit_of_an_unverified_record_reads_or_is_refused(name):
    """The readers of a record alone on every byte; merges and standard errors (which faulted when
    a damaged record's sampling groups disagreed on their modes or centres) on every eighth byte,
    which still lands in every part of the record, the sampling groups' strides being no multiple
    of 8. The C++ tests flip every bit of smaller records under every reader."""
    statistics = {**RECORDS, **BY_GROUP}[name]
    for at, damaged in _with_one_bit_flipped(_stored_before_checksums(name)):
        for read in _reads(statistics, damaged, every=at % 8 == 0):
            try:
                read()
            except ValueError:
                pass  # a NativeFault, SystemError or any other exception fails here


def test_a_version_one_record_reads_without_errors_and_survives_damage():
    """Version 1 records hold no sampling groups: a data bias record ends after its four counts."""
    gathered = RECORDS["data bias"]
    stored = quorvane.DataBiasStatistics(gathered.to_bytes()[:4] + b"\x01" + gathered.to_bytes()[5:50])
    assert not stored.verified and stored.rows == ROWS
    assert_same_bits(stored.finalise(), gathered.finalise())
    assert all(value != value for value in stored.standard_errors().values())  # NaN: no sampling groups
    for _, damaged in _with_one_bit_flipped(stored.to_bytes()):
        for read in _reads(gathered, damaged):
            try:
                read()
            except ValueError:
                pass


@pytest.mark.parametrize("name", [name for name in RECORDS if name != "column profile"] + [*BY_GROUP])
def test_records_written_before_checksums_read_as_before_and_say_so(name):
    statistics = {**RECORDS, **BY_GROUP}[name]
    stored = _read(name, _stored_before_checksums(name))
    assert statistics.verified and not stored.verified
    assert stored.rows == statistics.rows
    if name == "regression spread":
        assert_same_bits(_REGRESSION_HALVES.finalise(stored), _REGRESSION_HALVES.finalise(statistics))
        assert_same_bits(_REGRESSION_HALVES.standard_errors(stored), _REGRESSION_HALVES.standard_errors(statistics))
    elif name in BY_GROUP:
        for group in statistics.groups:
            assert_same_bits(stored.finalise()[group], statistics.finalise()[group])
            assert_same_bits(stored.standard_errors()[group], statistics.standard_errors()[group])
    else:
        assert_same_bits(stored.finalise(), statistics.finalise())
        assert_same_bits(stored.standard_errors(), statistics.standard_errors())
    # A merge is computed now and written as a record of this version, whatever it was merged from.
    merged = stored.merge(statistics)
    assert merged.verified and merged.to_bytes() == statistics.merge(statistics).to_bytes()


def test_an_old_container_written_again_stays_unverified_until_its_records_are():
    stored = _read("data bias by group", _stored_before_checksums("data bias by group"))
    again = quorvane.DataBiasByGroupStatistics.from_bytes(stored.to_bytes())
    assert again == stored and not again.verified  # the container checked now, its records still old
    assert again.merge(again).verified


def test_profiles_written_before_checksums_read_as_before():
    profile = RECORDS["column profile"]
    stored = quorvane.ColumnProfile(_as_version_two(profile.to_bytes()))
    assert profile.verified and not stored.verified
    assert stored.settled == profile.settled and stored.merge(profile) == profile.merge(profile)
    gathered = quorvane.DataBiasStatistics.gather(_FEATURE, _TRUTH, 1, 1, feature_profile=stored)
    assert gathered == quorvane.DataBiasStatistics.gather(_FEATURE, _TRUTH, 1, 1, feature_profile=profile)


@pytest.mark.parametrize("junk", [b"", b"QVST", b"junk" * 10, RECORDS["classification"].to_bytes()[:-1],
                                  RECORDS["classification"].to_bytes() + b"\0"])
def test_record_verified_refuses_what_is_no_record(junk):
    with pytest.raises(ValueError, match="not a"):
        _native.record_verified(junk)


def test_a_damaged_record_says_so():
    record = bytearray(RECORDS["regression"].to_bytes())
    record[100] ^= 0x10
    with pytest.raises(ValueError, match=r"^not a record of regression statistics of this version: the record is "
                                         r"damaged \(its checksum does not match its bytes\)$"):
        quorvane.RegressionStatistics(bytes(record)).finalise()
    container = bytearray(BY_GROUP["model bias by group"].to_bytes())
    container[-1] ^= 1
    with pytest.raises(ValueError, match="by group of this version: the record is damaged"):
        quorvane.ModelBiasByGroupStatistics.from_bytes(bytes(container))
