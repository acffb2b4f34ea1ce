<?php
header('Content-Type: application/json;Charset=UTF-8');
$items = [];
for ($i = 0; $i < 20; $i++) {
    $items[] = ['id' => $i + 1, 'name' => 'item ' . ($i + 1), 'score' => ($i + 1) * 3];
}
echo json_encode(['items' => $items]);
