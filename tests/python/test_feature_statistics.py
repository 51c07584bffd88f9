"""Feature statistics and their verdict: any split of the rows merges into exactly one gather's
statistics; a record round-trips and a damaged one is refused; the distances agree with direct
NumPy computations on the raw values (Kolmogorov-Smirnov, Wasserstein, within the buckets'
resolution) and on the same bins (stability index, Jensen-Shannon); Holm's adjustment matches a
hand-worked case; missing and infinite values are counted, never refused, from every container;
a numeric column's histogram agrees with NumPy's on the raw values within the buckets' resolution
and adds up over merged parts."""
import fractions
import math
import pickle

import numpy
import pytest

import quorvane
import quorvane.chunked
from quorvane.analyses.features import holm_adjusted
from quorvane.statistics import FeatureStatistics

RESOLUTION = 2.0 ** -7  # a bucket's width relative to its values (docs/features.md)


def mixed_columns(rows, seed=3):
    rng = numpy.random.default_rng(seed)
    numbers = rng.normal(5.0, 30.0, rows)
    numbers[rng.random(rows) < 0.05] = numpy.nan
    numbers[:4] = [numpy.inf, -numpy.inf, -0.0, 5e-324]
    texts = numpy.array(["red", "green", "blue", "grün"])[rng.integers(0, 4, rows)]
    labels = numpy.array(["a", None, "b"], dtype=object)[rng.integers(0, 3, rows)]
    return {"numbers": numbers, "counts": rng.integers(-3, 1000, rows).astype(numpy.int32),
            "flags": rng.random(rows) < 0.3, "texts": texts, "labels": labels}


@pytest.mark.parametrize("cuts", [[0, 1, 2, 400_000], [0, 123_457, 123_457, 300_001, 400_000], [0, 399_999, 400_000]])
def test_any_split_merges_into_exactly_one_gather(cuts):
    columns = mixed_columns(400_000)
    whole = FeatureStatistics.gather(columns)
    merged = None
    for begin, end in zip(cuts, cuts[1:]):
        chunk = FeatureStatistics.gather({name: column[begin:end] for name, column in columns.items()}, first_row=begin)
        merged = chunk if merged is None else merged.merge(chunk)
    assert merged.to_bytes() == whole.to_bytes()
    assert merged.rows == 400_000 and merged.columns == list(columns)


def test_the_record_round_trips_and_a_damaged_one_is_refused():
    statistics = FeatureStatistics.gather(mixed_columns(1_000))
    record = statistics.to_bytes()
    assert FeatureStatistics.from_bytes(record) == statistics
    assert pickle.loads(pickle.dumps(statistics)) == statistics
    for position in (0, 5, len(record) // 2, len(record) - 1):
        damaged = bytearray(record)
        damaged[position] ^= 0x10
        with pytest.raises(ValueError, match="feature statistics"):
            FeatureStatistics.from_bytes(bytes(damaged))
    with pytest.raises(ValueError, match="damaged"):
        FeatureStatistics.from_bytes(record[:-5] + bytes([record[-5] ^ 1]) + record[-4:])
    other = FeatureStatistics.gather({"numbers": numpy.zeros(3)})
    with pytest.raises(ValueError, match="different columns"):
        statistics.merge(other)


def raw_distribution_gap(baseline, latest):
    """The largest gap between the two samples' distribution functions, over every value."""
    points = numpy.concatenate([baseline, latest])
    below_baseline = numpy.searchsorted(numpy.sort(baseline), points, side="right") / len(baseline)
    below_latest = numpy.searchsorted(numpy.sort(latest), points, side="right") / len(latest)
    return float(numpy.max(numpy.abs(below_baseline - below_latest)))


def bucket_keys(values):
    """Each value's bucket: the order-preserving bit pattern cut to 7 mantissa bits."""
    bits = values.view(numpy.uint64)
    flip = numpy.where(bits >> numpy.uint64(63) == 1, numpy.uint64(2 ** 64 - 1), numpy.uint64(2 ** 63))
    return (bits ^ flip) >> numpy.uint64(45)


def raw_wasserstein(baseline, latest):
    points = numpy.sort(numpy.concatenate([baseline, latest]))
    below_baseline = numpy.searchsorted(numpy.sort(baseline), points[:-1], side="right") / len(baseline)
    below_latest = numpy.searchsorted(numpy.sort(latest), points[:-1], side="right") / len(latest)
    return float(numpy.sum(numpy.abs(below_baseline - below_latest) * numpy.diff(points)))


@pytest.mark.parametrize("shift, scale, rows", [(0.0, 1.0, 2_000), (0.3, 1.0, 5_000), (0.0, 1.5, 3_000), (-40.0, 0.1, 700)])
def test_numeric_distances_match_the_raw_values_within_the_resolution(shift, scale, rows):
    rng = numpy.random.default_rng(int(rows + 10 * scale))
    baseline = rng.normal(10.0, 4.0, rows)
    latest = rng.normal(10.0 + shift * 4.0, 4.0 * scale, rows + 77)
    distances = FeatureStatistics.gather({"x": latest}).distances(FeatureStatistics.gather({"x": baseline}))[0]
    # Exactly the distance over the buckets, and within the largest bucket share of the raw one.
    assert distances["ks"] == pytest.approx(raw_distribution_gap(bucket_keys(baseline), bucket_keys(latest)), abs=1e-15)
    keys, counts = numpy.unique(numpy.concatenate([bucket_keys(baseline), bucket_keys(latest)]), return_counts=True)
    assert abs(distances["ks"] - raw_distribution_gap(baseline, latest)) <= counts.max() / min(len(baseline), len(latest))
    deviation = numpy.std(baseline, ddof=1)
    summary = FeatureStatistics.gather({"x": baseline}).summary()[0]
    assert summary["standard_deviation"] == pytest.approx(deviation, rel=1e-13)
    # Each value stands at its bucket's midpoint: at most half a bucket, 2^-8 of the value, away.
    bound = RESOLUTION / 2 * (numpy.mean(numpy.abs(baseline)) + numpy.mean(numpy.abs(latest)))
    assert abs(distances["wasserstein"] * deviation - raw_wasserstein(baseline, latest)) <= bound


@pytest.mark.parametrize("shift, rows", [(0.0, 3_000), (0.05, 20_000), (0.2, 4_000)])
def test_the_distribution_distance_and_its_chance_agree_with_scipys_two_sample_test(shift, rows):
    stats = pytest.importorskip("scipy.stats")
    rng = numpy.random.default_rng(rows)
    baseline, latest = rng.normal(0.0, 1.0, rows), rng.normal(shift, 1.0, rows + 500)
    distances = FeatureStatistics.gather({"x": latest}).distances(FeatureStatistics.gather({"x": baseline}))[0]
    scipy_test = stats.ks_2samp(baseline, latest, method="asymp")
    counts = numpy.unique(numpy.concatenate([bucket_keys(baseline), bucket_keys(latest)]), return_counts=True)[1]
    # The statistic within the largest bucket's share of the raw one; the p-value as SciPy's
    # asymptotic one of that statistic, within what the small-sample correction moves it.
    assert abs(distances["ks"] - scipy_test.statistic) <= counts.max() / min(len(baseline), len(latest))
    at_same_statistic = stats.kstwo.sf(distances["ks"], round(len(baseline) * len(latest) / (len(baseline) + len(latest))))
    assert distances["distribution_p_value"] == pytest.approx(at_same_statistic, rel=0.25, abs=1e-6)


def psi_and_js(p, q, floor=1e-4):
    p, q = numpy.asarray(p, dtype=float), numpy.asarray(q, dtype=float)
    psi = float(numpy.sum((numpy.maximum(q, floor) - numpy.maximum(p, floor)) * numpy.log(numpy.maximum(q, floor) / numpy.maximum(p, floor))))
    middle = (p + q) / 2
    with numpy.errstate(divide="ignore", invalid="ignore"):
        divergence = 0.5 * numpy.nansum(numpy.where(p > 0, p * numpy.log2(p / middle), 0.0)) + \
            0.5 * numpy.nansum(numpy.where(q > 0, q * numpy.log2(q / middle), 0.0))
    return psi, math.sqrt(divergence)


def test_stability_index_and_jensen_shannon_match_numpy_on_the_same_bins():
    # Ten values, a tenth of the baseline each: the baseline's deciles are the values themselves.
    baseline = numpy.repeat(numpy.arange(10.0), 100)
    latest_shares = numpy.array([0.3, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.0, 0.0])
    latest = numpy.repeat(numpy.arange(10.0), (latest_shares * 1000).astype(int))
    numbers = FeatureStatistics.gather({"x": latest}).distances(FeatureStatistics.gather({"x": baseline}))[0]
    psi, js = psi_and_js(numpy.full(10, 0.1), latest_shares)
    assert numbers["psi"] == pytest.approx(psi, rel=1e-12)
    assert numbers["js"] == pytest.approx(js, rel=1e-12)
    # Categories: the shares of each value, a new one included.
    old = numpy.array(["a"] * 50 + ["b"] * 30 + ["c"] * 20)
    new = numpy.array(["a"] * 40 + ["b"] * 30 + ["d"] * 30)
    categories = FeatureStatistics.gather({"c": new}).distances(FeatureStatistics.gather({"c": old}))[0]
    psi, js = psi_and_js([0.5, 0.3, 0.2, 0.0], [0.4, 0.3, 0.0, 0.3])
    assert categories["psi"] == pytest.approx(psi, rel=1e-12)
    assert categories["js"] == pytest.approx(js, rel=1e-12)
    assert categories["new_share"] == pytest.approx(0.3)


def test_holm_adjustment_matches_the_hand_worked_case():
    # Sorted: 0.005 x 4 = 0.02, 0.01 x 3 = 0.03, 0.03 x 2 = 0.06, 0.04 x 1 = 0.04, kept at 0.06.
    assert holm_adjusted([0.01, 0.04, 0.03, 0.005]) == pytest.approx([0.03, 0.06, 0.06, 0.02])
    assert holm_adjusted([0.5, 0.9, float("nan")]) == pytest.approx([1.0, 1.0, 1.0])
    assert holm_adjusted([]) == []


def containers():
    """Each container the gather reads, as (name, make(numbers with NaN for missing, texts with None))."""
    made = [("numpy", lambda numbers, texts: {"n": numpy.array(numbers), "t": numpy.array(texts, dtype=object)}),
            ("lists", lambda numbers, texts: {"n": [None if math.isnan(x) else x for x in numbers], "t": list(texts)})]
    try:
        import pandas
        made.append(("pandas", lambda numbers, texts: pandas.DataFrame({
            "n": pandas.array([None if math.isnan(x) else x for x in numbers], dtype="Float64"),
            "t": pandas.Categorical(texts)})))
    except ImportError:
        pass
    try:
        import polars
        made.append(("polars", lambda numbers, texts: polars.DataFrame({
            "n": [None if math.isnan(x) else x for x in numbers],
            "t": polars.Series(texts, dtype=polars.Categorical)})))
    except ImportError:
        pass
    try:
        import pyarrow
        made.append(("arrow", lambda numbers, texts: pyarrow.table({
            "n": pyarrow.array([None if math.isnan(x) else x for x in numbers], type=pyarrow.float64()),
            "t": pyarrow.array(texts).dictionary_encode()})))
    except ImportError:
        pass
    return made


@pytest.mark.parametrize("name, make", containers(), ids=[name for name, _ in containers()])
def test_missing_and_infinite_values_are_counted_from_every_container(name, make):
    numbers = [1.5, math.nan, math.inf, -math.inf, 1e308, 1e308, -1e308, math.nan]
    texts = ["x", None, "y", "x", None, "x", "y", "z"]
    numeric, textual = FeatureStatistics.gather(make(numbers, texts)).summary()
    assert (numeric["rows"], numeric["missing"], numeric["positive_infinities"], numeric["negative_infinities"],
            numeric["finite"]) == (8, 2, 1, 1, 4)
    # Exact, then rounded once, where a running sum overflows.
    assert numeric["sum"] == float(sum(fractions.Fraction(x) for x in numbers if math.isfinite(x)))
    assert numeric["sum_of_squares"] == math.inf
    assert (numeric["minimum"], numeric["maximum"]) == (-1e308, 1e308)
    assert textual["missing"] == 2 and textual["values"] == {"x": 3, "y": 2, "z": 1}


def test_sum_of_squares_is_exact():
    values = numpy.random.default_rng(5).normal(0, 1e5, 2_000)
    summary = FeatureStatistics.gather({"x": values}).summary()[0]
    exact = sum(fractions.Fraction(float(x)) ** 2 for x in values)
    assert summary["sum_of_squares"] == float(exact)
    assert summary["sum"] == math.fsum(values.tolist())


def cut_to_buckets(values):
    """Each value as its bucket holds it: rounded toward zero to 8 significant bits (the leading
    bit and the 7 mantissa bits a bucket keeps)."""
    return (values.view(numpy.uint64) & ~numpy.uint64(2 ** 45 - 1)).view(numpy.float64)


def histogram_cases():
    rng = numpy.random.default_rng(21)
    sprinkled = rng.normal(0.0, 3.0, 4_000)
    sprinkled[rng.choice(4_000, 120, replace=False)] = numpy.nan
    sprinkled[:5] = [numpy.inf, -numpy.inf, numpy.inf, 1e300, -1e300]
    integers = numpy.repeat(numpy.arange(-10.0, 11.0), 7)
    return {  # (values, edges, whether every value needs at most 8 significant bits)
        "normal data": (rng.normal(5.0, 30.0, 5_000), numpy.linspace(-100.0, 110.0, 31), False),
        "one value repeated": (numpy.full(1_000, -2.75), numpy.arange(-5.0, 1.0), True),
        "negatives and positives": (rng.uniform(-50.0, 50.0, 3_000), numpy.arange(-50.0, 50.1, 2.5), False),
        "infinities and NaN": (sprinkled, numpy.linspace(-9.0, 9.0, 25), False),
        "an empty column": (numpy.zeros(0), numpy.array([0.0, 1.0, 2.0]), True),
        "values on bin edges": (integers, numpy.arange(-10.0, 11.0, 2.0), True),
        "decimal edges, values on them": (numpy.repeat(numpy.arange(-1.0, 1.01, 0.1), 3), numpy.arange(-1.0, 1.01, 0.2),
                                          False),
    }


@pytest.mark.parametrize("values, edges, exact", histogram_cases().values(), ids=list(histogram_cases()))
def test_histogram_counts_the_raw_values_within_the_buckets_resolution(values, edges, exact):
    histogram = FeatureStatistics.gather({"x": values}).histogram("x", edges)
    finite = values[numpy.isfinite(values)]
    raw, _ = numpy.histogram(finite, edges)
    counts = histogram["counts"]
    assert counts.dtype == numpy.int64 and len(counts) == len(edges) - 1
    assert (histogram["rows"], histogram["missing"]) == (len(values), int(numpy.isnan(values).sum()))
    assert (histogram["negative_infinities"], histogram["positive_infinities"]) == (
        int(numpy.sum(values == -numpy.inf)), int(numpy.sum(values == numpy.inf)))
    assert int(counts.sum()) + histogram["below"] + histogram["above"] == len(finite)
    # A value counts in another bin than NumPy's only where an edge lies within the resolution of it.
    near = numpy.array([numpy.sum(numpy.abs(finite - edge) <= RESOLUTION * numpy.abs(finite)) for edge in edges])
    assert numpy.all(numpy.abs(counts - raw) <= near[:-1] + near[1:])
    # Exactly NumPy's histogram of the values cut to their buckets, the last bin closed as NumPy's.
    cut = cut_to_buckets(finite)
    assert counts.tolist() == numpy.histogram(cut, edges)[0].tolist()
    assert (histogram["below"], histogram["above"]) == (int(numpy.sum(cut < edges[0])), int(numpy.sum(cut > edges[-1])))
    if exact:
        assert counts.tolist() == raw.tolist()


def test_histogram_of_merged_statistics_is_the_sum_of_the_parts():
    columns = mixed_columns(30_000)
    edges = numpy.linspace(-60.0, 70.0, 27)
    parts = [FeatureStatistics.gather({name: column[begin:end] for name, column in columns.items()})
             for begin, end in ((0, 4), (4, 17_001), (17_001, 30_000))]
    merged = parts[0].merge(parts[1]).merge(parts[2])
    for column in ("numbers", "counts", "flags"):
        whole = merged.histogram(column, edges)
        pieces = [part.histogram(column, edges) for part in parts]
        assert whole["counts"].tolist() == numpy.sum([piece["counts"] for piece in pieces], axis=0).tolist()
        for key in ("below", "above", "missing", "negative_infinities", "positive_infinities", "rows"):
            assert whole[key] == sum(piece[key] for piece in pieces), key


@pytest.mark.parametrize("column, edges, message", [
    ("texts", [0.0, 1.0], "holds texts"),
    ("weight", [0.0, 1.0], "no column 'weight'"),
    ("numbers", [1.0], "at least two"),
    ("numbers", [0.0, math.nan, 2.0], "finite"),
    ("numbers", [0.0, math.inf], "finite"),
    ("numbers", [0.0, 1.0, 1.0], "increasing"),
    ("numbers", [[0.0, 1.0], [2.0, 3.0]], "at least two"),
])
def test_histogram_refuses_what_it_cannot_count(column, edges, message):
    with pytest.raises(ValueError, match=message):
        FeatureStatistics.gather(mixed_columns(50)).histogram(column, edges)


def test_feature_drift_reports_one_row_per_column_under_the_thresholds_in_force():
    rng = numpy.random.default_rng(11)
    baseline = {"x": rng.normal(size=5_000), "y": rng.normal(size=5_000),
                "c": numpy.array(["a", "b"])[rng.integers(0, 2, 5_000)]}
    latest = {"x": rng.normal(0.5, 1.0, 5_000), "y": rng.normal(size=5_000),
              "c": numpy.array(["a", "b"])[rng.integers(0, 2, 5_000)]}
    report = quorvane.feature_drift(baseline, latest)
    assert [row["column"] for row in report] == ["x", "y", "c"]
    assert report.drifted_columns == ["x"] and report[0]["exceeded"] == ["ks", "wasserstein", "psi", "js"][1:2]
    assert report[0]["adjusted_p_value"] <= 0.05 and report[0]["thresholds"]["wasserstein"] == 0.1
    quiet = quorvane.feature_drift(baseline, latest, thresholds={"x": {"wasserstein": 1.0}})
    assert not quiet.drifted
    with pytest.raises(ValueError, match="no distance 'ks'"):
        quorvane.feature_drift(baseline, latest, thresholds={"c": {"ks": 0.1}})
    with pytest.raises(ValueError, match="'z'"):
        quorvane.feature_drift(baseline, latest, thresholds={"z": {"js": 0.1}})
    with pytest.raises(ValueError, match="latest window has no rows"):
        quorvane.feature_drift(baseline, {name: column[:0] for name, column in latest.items()})
    with pytest.raises(ValueError, match="no column 'y'"):
        quorvane.feature_drift(baseline, {"x": latest["x"], "c": latest["c"]})
    pandas = pytest.importorskip("pandas")
    frame = report.to_pandas()
    assert isinstance(frame, pandas.DataFrame) and list(frame["column"]) == ["x", "y", "c"]


def test_feature_drift_is_a_table_for_pandas_polars_and_notebooks():
    rng = numpy.random.default_rng(9)
    report = quorvane.feature_drift({"x": rng.normal(0, 1, 2_000), "c": numpy.array(["a", "b"] * 1_000)},
                                    {"x": rng.normal(0.5, 1, 2_000), "c": numpy.array(["a", "b", "b", "c"] * 500)})
    table = report.table()
    assert table.column("column") == ["x", "c"] and table.column("drifted") == [True, True]
    page = report._repr_html_()
    assert "<svg" in page and "<script" not in page
    pandas = pytest.importorskip("pandas")
    frame = report.to_pandas()
    assert isinstance(frame, pandas.DataFrame) and frame["column"].tolist() == ["x", "c"]
    assert frame["wasserstein"][0] == report[0]["wasserstein"]
    polars = pytest.importorskip("polars")
    assert report.to_polars()["column"].to_list() == ["x", "c"] and isinstance(report.to_polars(), polars.DataFrame)


def _feature_columns(rows):
    rng = numpy.random.default_rng(rows)
    values = rng.normal(5.0, 2.0, rows)
    values[::97] = numpy.nan
    return {"x": values, "n": rng.integers(-3, 4, rows), "c": numpy.array(["a", "b", "c"])[rng.integers(0, 3, rows)]}


@pytest.mark.parametrize("rows, chunk_rows", [(10_000, 1_000), (10_007, 333), (5, 100)])
def test_the_chunked_engine_gathers_exactly_one_gather(rows, chunk_rows):
    columns = _feature_columns(rows)
    whole = FeatureStatistics.gather(columns)
    assert quorvane.chunked.gather_feature_statistics(columns, chunk_rows=chunk_rows).to_bytes() == whole.to_bytes()


def test_the_dask_engine_gathers_exactly_one_gather():
    dask_array = pytest.importorskip("dask.array")
    import quorvane.dask

    columns = _feature_columns(20_011)
    whole = FeatureStatistics.gather(columns)
    blocks = {"x": dask_array.from_array(columns["x"], chunks=1_500), "n": columns["n"],
              "c": dask_array.from_array(columns["c"], chunks=7_000)}
    gathered = quorvane.dask.gather_feature_statistics(blocks, scheduler="synchronous")
    assert gathered.to_bytes() == whole.to_bytes()
