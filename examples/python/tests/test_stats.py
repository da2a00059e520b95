from calc import stats


def test_mean():
    assert stats.mean([1, 2, 3]) == 2
