from calc import arith


def mean(values):
    total = 0
    for v in values:
        total = arith.add(total, v)
    return total / len(values)
