from calc import arith


def test_add():
    assert arith.add(2, 3) == 5


def test_mul():
    assert arith.mul(2, 3) == 6
