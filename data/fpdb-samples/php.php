<?php
declare(strict_types=1);

namespace App\Controller;

use App\Model\User;
use App\Repository\UserRepository;
use InvalidArgumentException;
use PDO;

class UserController
{
    private PDO $db;
    private UserRepository $users;
    private array $errors = [];

    public function __construct(PDO $db, UserRepository $users)
    {
        $this->db = $db;
        $this->users = $users;
    }

    public function index(array $request): array
    {
        $page = isset($request['page']) ? (int) $request['page'] : 1;
        $limit = min(100, max(1, (int) ($request['limit'] ?? 20)));
        $offset = ($page - 1) * $limit;

        $stmt = $this->db->prepare('SELECT id, name, email FROM users ORDER BY id LIMIT :limit OFFSET :offset');
        $stmt->bindValue(':limit', $limit, PDO::PARAM_INT);
        $stmt->bindValue(':offset', $offset, PDO::PARAM_INT);
        $stmt->execute();
        $rows = $stmt->fetchAll(PDO::FETCH_ASSOC);

        return array_map(function (array $row): array {
            return [
                'id' => (int) $row['id'],
                'name' => htmlspecialchars($row['name'], ENT_QUOTES, 'UTF-8'),
                'email' => $row['email'],
            ];
        }, $rows);
    }

    public function store(array $data): ?User
    {
        $this->errors = [];
        if (empty($data['name'])) {
            $this->errors['name'] = 'required';
        }
        if (!filter_var($data['email'] ?? '', FILTER_VALIDATE_EMAIL)) {
            $this->errors['email'] = 'invalid';
        }
        if (count($this->errors) > 0) {
            return null;
        }
        $user = new User();
        $user->setName(trim($data['name']));
        $user->setEmail(strtolower($data['email']));
        $this->users->save($user);
        return $user;
    }

    public function errors(): array
    {
        return $this->errors;
    }

    public static function slug(string $text): string
    {
        $text = preg_replace('~[^\pL\d]+~u', '-', $text);
        $text = trim($text, '-');
        if ($text === '') {
            throw new InvalidArgumentException('empty slug');
        }
        return strtolower($text);
    }
}

function render(string $template, array $vars = []): string
{
    extract($vars, EXTR_SKIP);
    ob_start();
    include __DIR__ . '/templates/' . basename($template) . '.php';
    return (string) ob_get_clean();
}

$config = require __DIR__ . '/config.php';
$pdo = new PDO($config['dsn'], $config['user'], $config['password'], [
    PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
]);
$controller = new UserController($pdo, new UserRepository($pdo));
foreach ($controller->index($_GET) as $i => $user) {
    echo $i . ': ' . $user['name'] . "\n";
}
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $user = $controller->store($_POST);
    header('Content-Type: application/json');
    echo json_encode($user ? ['ok' => true] : ['errors' => $controller->errors()]);
    exit;
}
?>
<html><body><?php echo render('footer', ['year' => date('Y')]); ?></body></html>
